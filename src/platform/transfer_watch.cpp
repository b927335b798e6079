#include "platform/transfer_watch.hpp"

#include <algorithm>

#include "platform/pending_events.hpp"

namespace xhs {

TransferWatch::TransferWatch(std::chrono::milliseconds idleLimit,
                             std::chrono::milliseconds stallWindow)
    : idleLimit_(idleLimit), stall_(stallWindow) {
  lastByte_ = lastResponsive_ = Clock::now();
  stall_.Start(lastByte_);
}

void TransferWatch::Moved(std::size_t bytes) {
  if (bytes == 0) return;
  lastByte_ = Clock::now();
  moved_ += static_cast<std::int64_t>(bytes);
}

bool TransferWatch::Expired(StepBytes bytes) {
  auto now = Clock::now();
  if (bytes == StepBytes::kSeen && now - lastByte_ >= idleLimit_) return true;
  return stall_.Stalled(moved_, now);
}

void TransferWatch::KeepResponsive() {
  auto now = Clock::now();
  if (now - lastResponsive_ < std::chrono::milliseconds(kResponsivenessIntervalMs)) return;
  lastResponsive_ = now;
  KeepWindowResponsive();
}

std::chrono::milliseconds TransferWatch::UntilResponsive() const {
  auto left = std::chrono::milliseconds(kResponsivenessIntervalMs) -
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastResponsive_);
  return std::max(left, std::chrono::milliseconds(1));
}

}  // namespace xhs
