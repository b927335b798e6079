#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "notes/note_text.hpp"
#include "notes/video_stream.hpp"
#include "text/text.hpp"

namespace xhs::detail {

// What an object holding "video" or "imageList" says, as a note would.
struct NoteFacts {
  bool hasVideoKey = false;
  std::optional<VideoStream> video;
  // The live pictures' clips, in page order.
  std::vector<std::pair<Text, VideoStream>> clips;
  // Its title, user.nickname, time, tagList[].name and desc; the link is left empty.
  NoteText says;
};

// What a state's text is read as.
enum class StateRoot {
  kPageState,     // the page's whole state, holding its note
  kStreamObject,  // a stream object alone, its lists h264, h265, h266 and av1
};

// What the reader kept of a state's text.
struct StateFacts {
  // kPageState: the note's facts, when an object holds them.
  std::optional<NoteFacts> note;
  // kPageState: the state names no note of its own (state.note.noteDetailMap holds no entry
  // but under the key "undefined", or state.note.noteIds lists only "undefined").
  bool noNote = false;
  // kStreamObject: its best entry, when it lists one.
  std::optional<VideoStream> stream;
};

// Containers nested deeper than this make a state that is not read: the reader's memory
// stays that of a few levels, whatever a page holds.
constexpr std::size_t kMaxStateDepth = 1024;

// Reads a state's text (UTF-8, JSON with JavaScript's bare `undefined`, `NaN`, `Infinity`
// and `-Infinity` read as null) without building its values; nullopt when the text is not
// one whole value, or nests deeper than kMaxStateDepth. Copies only the strings it keeps.
// Only std::bad_alloc gets out.
std::optional<StateFacts> ReadStateFacts(std::string_view state, StateRoot root);

}  // namespace xhs::detail
