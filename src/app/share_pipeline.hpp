#pragma once

#include "app/settings.hpp"
#include "app/share_window.hpp"

namespace xhs {

// One run for the box's current text: check the short link, resolve it, fetch the note
// page and start the picture jobs or the video job. Runs on the window's thread.
void SharePipeline(ShareWindow& window, const Settings& settings);

}  // namespace xhs
