#include "notes/note_page.hpp"

#include <deque>
#include <new>
#include <utility>

#include "text/escape.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

constexpr std::string_view kVideoNoteMarker = "originVideoKey";
constexpr std::string_view kVideoKeyArea = "originVideo";
constexpr std::string_view kVideoKeyLeft = "Key\":\"";
constexpr std::string_view kVideoKeyRight = "\"";
constexpr std::string_view kPictureLead = "urlDefault\":\"";

Text PictureAddressOf(const Text& match) {
  return UnescapeUnicode(ReplaceText(match, kPictureLead));
}

}  // namespace

NotePage::NotePage(RegexObject& regex, std::string_view page, std::string_view pageBytes) {
  try {
    state_ = ReadNoteState(pageBytes);
  } catch (const std::bad_alloc&) {
    // No memory to read it: the page is read by its patterns alone.
  }
  if (state_.NoteGone()) return;
  if (state_.read && !state_.hasVideoKey && state_.video) {
    kind_ = Kind::kStreamVideo;
    return;
  }
  if (FindText(page, kVideoNoteMarker) != kNotFound) {
    kind_ = Kind::kKeyVideo;
    videoKey_ = detail::VideoKeyOfPage(page);
    return;
  }
  pictures_.emplace(regex, page);
  const std::size_t count = pictures_->Count();
  if (count == 0) return;
  kind_ = Kind::kPictures;
  // A live picture's clip is a file of its own, counted with the pictures.
  if (!state_.clips.empty()) {
    clipOf_.assign(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
      try {
        clipOf_[i] = state_.ClipOf(PictureAddress(i));
        if (clipOf_[i]) ++clips_;
      } catch (const std::bad_alloc&) {
        // Its clip goes unsaved; the picture still gets its try.
      }
    }
  }
}

Text NotePage::PictureAddress(std::size_t index) const {
  return PictureAddressOf(pictures_->MatchText(index));
}

namespace detail {

Text VideoKeyOfPage(std::string_view page, std::size_t pieceBytes) {
  const Position n = static_cast<Position>(page.size());
  const Position area = FindTextBackward(page, kVideoKeyArea, n + 1);
  if (area == kNotFound) return {};
  const std::string_view rest =
      page.substr(static_cast<std::size_t>(area) - 1 + kVideoKeyArea.size());
  // The decoded pieces since the last one that can hold no start of the left marker, while
  // it is sought; then the key so far, while the right marker is sought. Pieces begin at
  // character starts, so searching them alone finds what a search of the whole would.
  std::deque<Text> recent;
  std::size_t recentBytes = 0;
  std::optional<Text> key;
  bool found = false;
  UnescapeUnicodeInPieces(rest, pieceBytes, [&](std::string_view piece) {
    if (key) {
      const Position end = FindText(piece, kVideoKeyRight);
      found = end != kNotFound;
      key->append(piece.substr(0, found ? static_cast<std::size_t>(end) - 1 : piece.size()));
      return !found;
    }
    recent.emplace_back(piece);
    recentBytes += piece.size();
    Text window;
    for (const Text& part : recent) window += part;
    const Position left = FindText(window, kVideoKeyLeft);
    if (left == kNotFound) {
      while (recentBytes - recent.front().size() >= kVideoKeyLeft.size()) {
        recentBytes -= recent.front().size();
        recent.pop_front();
      }
      return true;
    }
    const std::string_view after =
        std::string_view(window).substr(static_cast<std::size_t>(left) - 1 + kVideoKeyLeft.size());
    const Position end = FindText(after, kVideoKeyRight);
    found = end != kNotFound;
    key = Text(after.substr(0, found ? static_cast<std::size_t>(end) - 1 : after.size()));
    return !found;
  });
  return found ? std::move(*key) : Text();
}

}  // namespace detail

}  // namespace xhs
