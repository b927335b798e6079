#pragma once

#include <cstddef>
#include <string_view>

#include "notes/settings.hpp"
#include "notes/share_window.hpp"

namespace xhs {

// One run for shareText, the text a change of the box left: check the short link, resolve
// it, fetch the note page and start the picture jobs or the video job. Runs on the
// window's thread; a run nested in its requests has a text of its own.
void SharePipeline(ShareWindow& window, const Settings& settings, const Text& shareText);

namespace detail {
// The video key of a note page: the text between "Key\":\"" and the next quote in the
// decoded text right of the last "originVideo". Decodes only as far as the key reaches,
// pieceBytes of the page at a time.
Text VideoKeyOfPage(std::string_view page, std::size_t pieceBytes = std::size_t{256} << 10);
}  // namespace detail

}  // namespace xhs
