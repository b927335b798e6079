#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "notes/note_text.hpp"
#include "notes/video_stream.hpp"
#include "text/text.hpp"

namespace xhs {

// What the note page's state (the script "window.__INITIAL_STATE__=" up to "</script>")
// tells beyond what the page's patterns find.
struct NoteState {
  // The page held a state that could be read.
  bool read = false;
  // The note's video has an originVideoKey that is a non-empty string.
  bool hasVideoKey = false;
  // The best stream of the note's video.media.stream, when it lists one.
  std::optional<VideoStream> video;
  // The clip of each live picture: the picture's address (its urlDefault, decoded, as the
  // picture pattern yields it) with the best stream of its own. Sorted by address (byte
  // order; pictures of the same address in page order), so that ClipOf halves its way
  // there: a page may hold many thousands.
  std::vector<std::pair<Text, VideoStream>> clips;
  // What the note says (its link left empty), whenever the state names the note.
  std::optional<NoteText> says;
  // The state was read and names no note of its own: see NoteGone.
  bool noNote = false;

  // The clip of the picture at exactly pictureAddress (the first, should two pictures have
  // it), or null.
  const VideoStream* ClipOf(std::string_view pictureAddress) const;

  // The state was read and holds no note at all (its noteDetailMap is empty or keyed
  // "undefined", or its noteIds are ["undefined"]): the service serves a deleted, private
  // or login-only note so.
  bool NoteGone() const { return read && noNote; }
};

// Reads the state of a page from its own bytes (UTF-8, as served), its bare `undefined`,
// `NaN`, `Infinity` and `-Infinity` values as null; a page without one, or with one that
// does not parse or nests too deep, answers a NoteState that is not read. Only
// std::bad_alloc gets out.
NoteState ReadNoteState(std::string_view pageBytes);

namespace detail {

// The entry to play of a stream object (its text as the state writes it, UTF-8):
// over its lists h264, h265, h266 and av1, the largest width × height (a missing size is
// 0); at equal size h264, then h265, h266, av1, and within a list the first. Entries
// without a master address are passed over. Null when none is left or the text does not
// parse.
std::optional<VideoStream> BestStream(std::string_view streamObject);

}  // namespace detail

}  // namespace xhs
