#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/failure.hpp"
#include "platform/transfer_policy.hpp"

namespace xhs {

// Whether the watch sees a step's bytes as they move (a body being read) or only once the
// call completes (a request going out, a header block coming in).
enum class StepBytes { kSeen, kUnseen };

// The clock of one transfer, over all its redirects, for both transports: it ends the
// transfer when nothing moved for the idle limit, when it fell under the stall floor of
// transfer_policy.hpp, or when it outlasted the time limit of a policy that has one; and it
// paces the window's responsiveness hook. libcurl shows every
// byte as it moves. WinHttp does not say how far a request going out or a header block
// coming in has got; their bytes count when the call completes, and each of those steps
// must end within the idle limit (AsyncRequest's waits see to it).
class TransferWatch {
 public:
  // The stall window and time limit come from settings, whether the time limit holds and
  // whether the window is kept responsive from policy.
  TransferWatch(std::chrono::milliseconds idleLimit, const TransferSettings& settings,
                const TransferPolicy& policy);
  // Bytes moved either way: activity, and counted for the stall floor.
  void Moved(std::size_t bytes);
  // Activity whose bytes are not counted yet (a header line still arriving).
  void MarkActive();
  // The idle limit holds only where the step's bytes are seen; the stall floor and the time
  // limit always. A transfer turning slow is told to the settings' onSlow here, once.
  bool Expired(StepBytes bytes);
  // Why Expired last answered true: timed out (idle) or stalled (under the floor, or past
  // the time limit).
  const std::optional<Failure>& Expiry() const { return expiry_; }
  // Runs the window's responsiveness hook once its interval has passed since the last run.
  void KeepResponsive();
  // How long a wait may last before the next KeepResponsive is due.
  std::chrono::milliseconds UntilResponsive() const;
  std::chrono::milliseconds IdleLimit() const { return idleLimit_; }

 private:
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds idleLimit_;
  bool keepsWindowResponsive_;
  std::optional<std::chrono::milliseconds> timeLimit_;
  Clock::time_point start_;
  Clock::time_point lastActivity_;
  Clock::time_point lastResponsive_;
  StallWatch stall_;
  StallWatch slow_;
  std::shared_ptr<const std::function<void()>> onSlow_;
  std::int64_t moved_ = 0;
  std::optional<Failure> expiry_;
};

}  // namespace xhs
