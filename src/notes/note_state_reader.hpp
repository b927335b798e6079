#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "notes/video_stream.hpp"
#include "text/text.hpp"

namespace xhs::detail {

// What an object holding "video" or "imageList" says, as a note would.
struct NoteFacts {
  bool hasVideoKey = false;
  std::optional<VideoStream> video;
  // The live pictures' clips, in page order.
  std::vector<std::pair<Text, VideoStream>> clips;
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
  // kStreamObject: its best entry, when it lists one.
  std::optional<VideoStream> stream;
};

// Reads a state's text (code page 936) without building its values, its bare `undefined`
// as null; nullopt when the text is not a whole JSON value. Only std::bad_alloc gets out.
std::optional<StateFacts> ReadStateFacts(std::string_view state, StateRoot root);

}  // namespace xhs::detail
