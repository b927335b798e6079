#include "platform/transfer_watch.hpp"

#include <algorithm>
#include <string>

#include "platform/pending_events.hpp"

namespace xhs {

TransferWatch::TransferWatch(std::chrono::milliseconds idleLimit, const TransferSettings& settings,
                             const TransferPolicy& policy)
    : idleLimit_(idleLimit),
      keepsWindowResponsive_(policy.keepsWindowResponsive),
      stall_(settings.stallWindow),
      slow_(settings.slowWindow, settings.slowFloorBytes),
      onSlow_(settings.onSlow) {
  if (policy.timeLimited) timeLimit_ = settings.timeLimit;
  start_ = lastActivity_ = lastResponsive_ = Clock::now();
  stall_.Start(start_);
  slow_.Start(start_);
}

void TransferWatch::Moved(std::size_t bytes) {
  if (bytes == 0) return;
  lastActivity_ = Clock::now();
  moved_ += static_cast<std::int64_t>(bytes);
}

void TransferWatch::MarkActive() {
  lastActivity_ = Clock::now();
}

bool TransferWatch::Expired(StepBytes bytes) {
  auto now = Clock::now();
  if (bytes == StepBytes::kSeen && now - lastActivity_ >= idleLimit_) {
    expiry_ = Failure::Of(FailureCause::kTimedOut,
                          "nothing moved for " + std::to_string(idleLimit_.count()) + " ms");
    return true;
  }
  if (timeLimit_ && now - start_ >= *timeLimit_) {
    expiry_ = Failure::Of(FailureCause::kStalled,
                          "still running after " + std::to_string(timeLimit_->count()) + " ms");
    return true;
  }
  if (onSlow_ && slow_.Stalled(moved_, now)) {
    const auto told = std::move(onSlow_);
    try {
      (*told)();
    } catch (...) {
      // The pool could not act on it: the transfer keeps its place.
    }
  }
  if (!stall_.Stalled(moved_, now)) return false;
  expiry_ = Failure::Of(FailureCause::kStalled,
                        "under " + std::to_string(kStallFloorBytes) + " bytes in the stall window");
  return true;
}

void TransferWatch::KeepResponsive() {
  auto now = Clock::now();
  if (now - lastResponsive_ < std::chrono::milliseconds(kResponsivenessIntervalMs)) return;
  // Set even where the hook is off; otherwise UntilResponsive would shrink to 1 ms and stay there.
  lastResponsive_ = now;
  if (keepsWindowResponsive_) KeepWindowResponsive();
}

std::chrono::milliseconds TransferWatch::UntilResponsive() const {
  auto left = std::chrono::milliseconds(kResponsivenessIntervalMs) -
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastResponsive_);
  // An overdue hook gives zero or less; the floor keeps waits from turning into a busy loop.
  return std::max(left, std::chrono::milliseconds(1));
}

}  // namespace xhs
