#pragma once

#include <vector>

#include "text/text.hpp"

namespace xhs {

// One stream of a note's video or of a live photo's clip, as the page's state lists it:
// the main address and its mirrors, in the order to try them, all decoded.
struct VideoStream {
  Text masterUrl;
  std::vector<Text> backupUrls;
};

}  // namespace xhs
