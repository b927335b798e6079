/*
 * Keeps one caption and a posted flag under one mutex, so that many stores share one message.
 */
#include "app/caption_slot.hpp"

#include <utility>

namespace xhs {

bool CaptionSlot::Store(Text caption) {
  std::lock_guard<std::mutex> hold(mutex_);
  latest_ = std::move(caption);
  if (posted_) return false;
  posted_ = true;
  return true;
}

void CaptionSlot::PostFailed() {
  std::lock_guard<std::mutex> hold(mutex_);
  posted_ = false;
}

std::optional<Text> CaptionSlot::Take() {
  std::lock_guard<std::mutex> hold(mutex_);
  posted_ = false;
  return std::exchange(latest_, std::nullopt);
}

void CaptionSlot::Drop() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The posted flag stays set: the message is still coming, and its Take may find nothing.
  latest_.reset();
}

}  // namespace xhs
