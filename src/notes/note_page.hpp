#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "notes/note_state.hpp"
#include "notes/note_text.hpp"
#include "notes/picture_matches.hpp"
#include "notes/video_stream.hpp"
#include "regex/regex_object.hpp"
#include "text/text.hpp"

namespace xhs {

// What a fetched note page holds to be saved: its video, by the streams its state lists or
// by its key, or its pictures with the clips of the live ones; or nothing.
class NotePage {
 public:
  enum class Kind {
    kStreamVideo,  // the state lists the video's streams and names no key
    kKeyVideo,     // the page names an originVideoKey
    kPictures,     // at least one picture address
    kNothing,      // neither a video nor a picture address, as on a page that did not come
  };

  // Reads a page: its state from pageBytes, the page's own bytes (UTF-8), and its patterns
  // from page, its text (code page 936). A page that names a key, or whose state cannot be
  // read, is a video by its key when it holds "originVideoKey" anywhere; so is a video note
  // whose state names neither a key nor a stream. A state that names no note holds nothing.
  // page and regex must outlive this: the picture addresses are cut from the page as they
  // are asked for; pageBytes is read here only. Throws only std::bad_alloc; a state that
  // cannot be read for want of memory reads as none.
  NotePage(RegexObject& regex, std::string_view page, std::string_view pageBytes);
  NotePage(const NotePage&) = delete;
  NotePage& operator=(const NotePage&) = delete;

  // Which way the note is saved.
  Kind Holds() const { return kind_; }

  // What the note says, when its state names it; its link is left for the caller to fill.
  const std::optional<NoteText>& Says() const { return state_.says; }
  // The state was read and holds no note at all: the note is gone (deleted, private or
  // shown only to who logs in), and Holds() is kNothing.
  bool NoteGone() const { return state_.NoteGone(); }

  // kStreamVideo: the stream to play.
  const VideoStream& Stream() const { return *state_.video; }
  // kKeyVideo: the key, empty when none can be cut out.
  const Text& VideoKey() const { return videoKey_; }

  // kPictures: the pictures in page order; 0 for any other kind.
  std::size_t PictureCount() const { return pictures_ ? pictures_->Count() : 0; }
  // The decoded address of picture index (0-based, < PictureCount()).
  Text PictureAddress(std::size_t index) const;
  // The clip saved with picture index, or null. Only the clips counted in ClipCount() are
  // given: a clip that could not be looked up for want of memory goes unsaved.
  const VideoStream* ClipOf(std::size_t index) const {
    return clipOf_.empty() ? nullptr : clipOf_[index];
  }
  std::size_t ClipCount() const { return clips_; }

 private:
  Kind kind_ = Kind::kNothing;
  NoteState state_;
  Text videoKey_;
  std::optional<PictureMatches> pictures_;
  // Into state_.clips, one a picture, when the state lists any clip.
  std::vector<const VideoStream*> clipOf_;
  std::size_t clips_ = 0;
};

namespace detail {
// The video key of a note page: the text between "Key\":\"" and the next quote in the
// decoded text right of the last "originVideo". Decodes only as far as the key reaches,
// pieceBytes of the page at a time.
Text VideoKeyOfPage(std::string_view page, std::size_t pieceBytes = std::size_t{256} << 10);
}  // namespace detail

}  // namespace xhs
