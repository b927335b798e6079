#pragma once

#include <mutex>
#include <optional>

#include "text/text.hpp"

namespace xhs {

// The latest caption a worker wrote, waiting for the window's thread. Workers overwrite it
// and post to the window only when nothing is posted yet, so a flood of captions costs one
// message and the window's queue can never overflow; the window applies what is latest.
class CaptionSlot {
 public:
  // Keeps caption as the latest. True when the caller must post to the window's thread.
  bool Store(Text caption);
  // The post failed: the next Store posts again.
  void PostFailed();
  // On the window's thread, for the posted message: the latest caption, if any is left.
  std::optional<Text> Take();
  // On the window's thread, before it sets a caption itself: what waits is older.
  void Drop();

 private:
  std::mutex mutex_;
  std::optional<Text> latest_;
  bool posted_ = false;
};

}  // namespace xhs
