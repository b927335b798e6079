#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

// The rules every transfer of the program follows, whichever HTTP library carries it.

namespace xhs {

// The connect and idle limit of a transfer unless told otherwise: no byte moved for this
// long ends it. There is never a total time-out, which would cut a large video.
inline constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(30);

// A transfer that moved fewer than kStallFloorBytes in the last stall window ends as
// failed, however steadily the bytes trickle: the idle time-out alone restarts with every
// byte, so one byte a second would hold a request, and the picture lock, for ever.
inline constexpr std::int64_t kStallFloorBytes = 1024;
inline constexpr std::chrono::milliseconds kDefaultStallWindow = std::chrono::seconds(60);

// What the caller of a transfer chooses, apart from the request itself: the program keeps
// the defaults, tests shorten the limits or trust a certificate of their own.
struct TransferSettings {
  // The connect and idle limit of a download; a request takes its own from its
  // timeoutSeconds.
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::chrono::milliseconds stallWindow = kDefaultStallWindow;
  // Certificate authorities (a PEM file) trusted besides the system's; empty: the system's
  // only. WinHttp trusts the certificate store and ignores it.
  std::string trustFile{};
};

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

  explicit StallWatch(std::chrono::milliseconds window = kDefaultStallWindow) : window_(window) {}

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

}  // namespace xhs
