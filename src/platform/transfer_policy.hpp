#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>

// The rules every transfer of the program follows, whichever HTTP library carries it.

namespace xhs {

// A transfer that moved fewer than kStallFloorBytes in the last StallWindow() ends as
// failed, however steadily the bytes trickle: the idle time-out alone restarts with every
// byte, so one byte a second would hold a request, and the picture lock, for ever.
inline constexpr std::int64_t kStallFloorBytes = 1024;
inline constexpr std::chrono::milliseconds kDefaultStallWindow = std::chrono::seconds(60);
std::chrono::milliseconds StallWindow();

// A picture answer larger than this is no picture: the fetch fails instead of holding it.
inline constexpr std::size_t kMaxPictureBytes = std::size_t{256} << 20;

// Redirects may go up from http to https but never down: what was asked for over TLS is
// never asked for again in plain text.
constexpr bool RedirectAllowed(bool fromSecure, bool toSecure) {
  return toSecure || !fromSecure;
}

// Whether a header line the caller gave (its name in lower case) goes out on a redirect
// hop. Credentials belong to the first origin (scheme, host and port), cookies and the
// Host line to the first host. A given Content-Length never goes: the length announced
// is always the body's own.
bool SendsHeaderOnHop(std::string_view lowerName, bool sameOrigin, bool sameHost);
// Server credentials are sent to the first origin only.
constexpr bool SendsCredentialsOnHop(bool sameOrigin) {
  return sameOrigin;
}

// Watches one transfer for the stall floor. Fed the bytes moved so far (both directions,
// header lines included) and the time; answers whether the transfer has stalled.
class StallWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit StallWatch(std::chrono::milliseconds window = StallWindow()) : window_(window) {}

  void Start(TimePoint now);
  bool Stalled(std::int64_t movedSoFar, TimePoint now);

 private:
  std::chrono::milliseconds window_;
  TimePoint start_{};
  bool started_ = false;
  // Samples of the count, at most one per window / kSamplesPerWindow; the oldest is the
  // last one taken at or before the window's start.
  std::deque<std::pair<TimePoint, std::int64_t>> samples_;
};

namespace detail {
// Shortens the stall window for tests (kDefaultStallWindow unless set).
void SetStallWindow(std::chrono::milliseconds window);
}  // namespace detail

}  // namespace xhs
