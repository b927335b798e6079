#pragma once

#include "notes/settings.hpp"
#include "notes/share_window.hpp"

namespace xhs {

// One run for shareText, the text a change of the box left: find its links (share_links),
// resolve each short link, fetch each note's page, read what it holds (note_page) and start
// the picture jobs or the video job, each note in a dated folder of its own. The tally hears
// of every note: its files, or that it was not read and why. Runs on the window's thread; a
// run nested in its requests has a text of its own.
void SharePipeline(ShareWindow& window, const Settings& settings, const Text& shareText);

}  // namespace xhs
