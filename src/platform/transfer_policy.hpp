#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http_address.hpp"

// The rules every transfer of the program follows, whichever HTTP library carries it, each
// named here once: the schemes, the redirects, the origin rules, the limits.

namespace xhs {

// Only http and https are ever asked for, at first and after every redirect: an address
// taken from a page must never read a local file or speak another protocol. Letter case
// is ignored.
bool IsTransferScheme(std::string_view scheme);

// The answers that send a request elsewhere.
bool IsRedirectStatus(long status);
// Redirects a request follows; one more fails it, so a loop cannot hold it for ever.
inline constexpr int kMaxRequestRedirects = 10;
// The same for a download: a loop would otherwise hold a picture job, and with it the
// picture lock, for ever.
inline constexpr int kMaxDownloadRedirects = 30;

// The connect and idle limit of a transfer unless told otherwise: no byte moved for this
// long ends it. Only a picture has a total time-out too: one would cut a large video.
inline constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(30);
// A picture transfer still running after this long fails as a stalled one would: a host
// trickling just above the stall floor would otherwise hold its place for an hour.
inline constexpr std::chrono::milliseconds kPictureTimeLimit = std::chrono::minutes(10);

// A transfer that moved fewer than kStallFloorBytes in the last stall window ends as
// failed, however steadily the bytes trickle: the idle time-out alone restarts with every
// byte, so one byte a second would hold a request, and the picture lock, for ever.
inline constexpr std::int64_t kStallFloorBytes = 1024;
inline constexpr std::chrono::milliseconds kDefaultStallWindow = std::chrono::seconds(60);

// A transfer that moved fewer than kSlowFloorBytes in the last slow window, under 1 KiB a
// second, is slow: it goes on, but a worker pool may give its place to another job.
inline constexpr std::chrono::milliseconds kDefaultSlowWindow = std::chrono::seconds(15);
inline constexpr std::int64_t kSlowFloorBytes = 15 * 1024;

// At most this many transfers to one host at once, over every download, as browsers keep it.
inline constexpr int kConnectionsPerHost = 6;

// A body is given room for its announced length up to this at once; a Content-Length is
// only a hint, and a hostile one must not allocate.
inline constexpr std::uint64_t kMaxReserveBytes = std::uint64_t{256} << 20;
// A picture answer larger than this is no picture: the fetch fails instead of holding it.
inline constexpr std::size_t kMaxPictureBytes = std::size_t{256} << 20;

// What the caller of a transfer chooses, apart from the request itself: the program keeps
// the defaults, tests shorten the limits or trust a certificate of their own.
struct TransferSettings {
  // The connect and idle limit of a download; a request takes its own from its
  // timeoutSeconds.
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::chrono::milliseconds stallWindow = kDefaultStallWindow;
  // The whole transfer's limit, over all its redirects, where the policy has one.
  std::chrono::milliseconds timeLimit = kPictureTimeLimit;
  // Certificate authorities (a PEM file) trusted besides the system's; empty: the system's
  // only. WinHttp trusts the certificate store and ignores it.
  std::string trustFile{};
  std::chrono::milliseconds slowWindow = kDefaultSlowWindow;
  std::int64_t slowFloorBytes = kSlowFloorBytes;
  // Told on the transfer's thread when the transfer turns slow, or waits for a place at its
  // host; it may hear so more than once. Compared by identity.
  std::shared_ptr<const std::function<void()>> onSlow{};
  bool operator==(const TransferSettings&) const = default;
};

enum class HttpVersion { k1_0, k1_1 };
// What a redirect from https down to http, which is never taken, leads to.
enum class Downgrade {
  kAnswer,  // the 3xx itself is the answer
  kFail,    // the transfer fails
};

// Where a request of WebRequest and a download differ; everything else they share.
struct TransferPolicy {
  int maxRedirects = kMaxRequestRedirects;
  Downgrade downgrade = Downgrade::kAnswer;
  HttpVersion version = HttpVersion::k1_1;
  // A request waits on the window's thread and keeps the window responsive; a download
  // runs on a worker thread and never calls into the window.
  bool keepsWindowResponsive = true;
  // Whether the settings' timeLimit ends the transfer; a video may be large and slow, and a
  // request keeps the stall floor only as well.
  bool timeLimited = false;
};
inline constexpr TransferPolicy kRequestPolicy{};
// A picture is asked for over HTTP/1.0; a download fails on a step down to http.
inline constexpr TransferPolicy kPicturePolicy{.maxRedirects = kMaxDownloadRedirects,
                                               .downgrade = Downgrade::kFail,
                                               .version = HttpVersion::k1_0,
                                               .keepsWindowResponsive = false,
                                               .timeLimited = true};
inline constexpr TransferPolicy kVideoPolicy{.maxRedirects = kMaxDownloadRedirects,
                                             .downgrade = Downgrade::kFail,
                                             .version = HttpVersion::k1_1,
                                             .keepsWindowResponsive = false};

// Redirects may go up from http to https but never down: what was asked for over TLS is
// never asked for again in plain text.
constexpr bool RedirectAllowed(bool fromSecure, bool toSecure) {
  return toSecure || !fromSecure;
}

// Whether a final answer asks to be followed: a redirect status with a Location, while
// redirects are on.
bool AsksToFollow(bool followRedirects, long status, std::string_view location);

// What keeps a redirect from being taken as asked: its Location resolves to no http or
// https address, it is one more than the policy follows, or it steps down from https.
enum class RedirectRefusal { kNone, kNoAddress, kTooMany, kDowngrade };
RedirectRefusal RedirectRefusalOf(std::optional<std::string_view> targetScheme, bool fromSecure,
                                  int redirectsSoFar, const TransferPolicy& policy);

enum class RedirectStep {
  kAnswer,  // the 3xx itself is the answer
  kFollow,  // the next hop goes to the target
  kFail,    // the transfer fails while receiving
};
// What a redirect the answer asks for leads to. targetScheme (lower case) is nullopt when
// the Location resolves to no address. Only transfer schemes are followed, at most the
// policy's maxRedirects times; a step down from https to http is never taken, and leads to
// what the policy says.
RedirectStep StepTo(std::optional<std::string_view> targetScheme, bool fromSecure,
                    int redirectsSoFar, const TransferPolicy& policy);

// Whether the next hop asks with GET and no body instead of the verb so far: 303 turns
// every verb but HEAD into GET, 301 and 302 only POST, as browsers do.
bool RedirectTurnsToGet(long status, std::string_view verb);

// Where a hop stands to the first address: credentials stay with the first origin,
// a Host line with the first authority, cookies with the first host.
struct HopFacts {
  bool sameOrigin = true;     // scheme, host and port
  bool sameAuthority = true;  // host and port
  bool sameHost = true;
  bool operator==(const HopFacts&) const = default;
};
HopFacts HopFactsOf(const HttpAddress& first, const HttpAddress& hop);

// Whether a header line the caller gave (its name in lower case) goes out on a redirect
// hop. Credentials belong to the first origin, the Host line to the first authority (it
// names the port too), cookies to the first host. A given Content-Length or
// Transfer-Encoding never goes: how the body is framed is always the transport's own, and
// a body announced one way and sent another would leave the server waiting.
bool SendsHeaderOnHop(std::string_view lowerName, HopFacts hop);
// Server credentials are sent to the first origin only.
constexpr bool SendsCredentialsOnHop(bool sameOrigin) {
  return sameOrigin;
}

// Watches one transfer for the stall floor. Fed the bytes moved so far (both directions,
// header lines included) and the time; answers whether the transfer has stalled.
class StallWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit StallWatch(std::chrono::milliseconds window = kDefaultStallWindow,
                      std::int64_t floorBytes = kStallFloorBytes)
      : window_(window), floorBytes_(floorBytes) {}

  void Start(TimePoint now);
  bool Stalled(std::int64_t movedSoFar, TimePoint now);

 private:
  std::chrono::milliseconds window_;
  std::int64_t floorBytes_;
  TimePoint start_{};
  bool started_ = false;
  // Samples of the count, at most one per window / kSamplesPerWindow; the oldest is the
  // last one taken at or before the window's start.
  std::deque<std::pair<TimePoint, std::int64_t>> samples_;
};

}  // namespace xhs
