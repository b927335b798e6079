#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/settings.hpp"
#include "app/share_window.hpp"

namespace xhs {

// One run for the box's current text: check the short link, resolve it, fetch the note
// page and start the picture jobs or the video job. Runs on the window's thread.
void SharePipeline(ShareWindow& window, const Settings& settings);

// A window's runs. They nest when a request lets the next text change in, and each reads
// the text of its own change.
class ShareRuns {
 public:
  // Runs SharePipeline for the change that left text.
  void Run(ShareWindow& window, const Settings& settings, const Text& text);
  // The text of the change being handled, while a run for it is under way.
  const std::optional<Text>& ChangedText() const { return changedText_; }

 private:
  std::optional<Text> changedText_;
};

namespace detail {
// The video key of a note page: the text between "Key\":\"" and the next quote in the
// decoded text right of the last "originVideo". Decodes only as far as the key reaches,
// pieceBytes of the page at a time.
Text VideoKeyOfPage(std::string_view page, std::size_t pieceBytes = std::size_t{256} << 10);
}  // namespace detail

}  // namespace xhs
