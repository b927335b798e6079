#include "platform/transfer_policy.hpp"

#include "text/ascii.hpp"

namespace xhs {

namespace {

// The window is measured from a sample at most this fraction of it older than its start:
// a stall is found at most 1/16 of the window late, never early.
constexpr int kSamplesPerWindow = 16;

}  // namespace

bool IsTransferScheme(std::string_view scheme) {
  return EqualsIgnoringCase(scheme, "http") || EqualsIgnoringCase(scheme, "https");
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool AsksToFollow(bool followRedirects, long status, std::string_view location) {
  return followRedirects && IsRedirectStatus(status) && !location.empty();
}

RedirectRefusal RedirectRefusalOf(std::optional<std::string_view> targetScheme, bool fromSecure,
                                  int redirectsSoFar, const TransferPolicy& policy) {
  if (!targetScheme || !IsTransferScheme(*targetScheme)) return RedirectRefusal::kNoAddress;
  if (redirectsSoFar >= policy.maxRedirects) return RedirectRefusal::kTooMany;
  if (!RedirectAllowed(fromSecure, EqualsIgnoringCase(*targetScheme, "https"))) {
    return RedirectRefusal::kDowngrade;
  }
  return RedirectRefusal::kNone;
}

RedirectStep StepTo(std::optional<std::string_view> targetScheme, bool fromSecure,
                    int redirectsSoFar, const TransferPolicy& policy) {
  switch (RedirectRefusalOf(targetScheme, fromSecure, redirectsSoFar, policy)) {
    case RedirectRefusal::kNone:
      return RedirectStep::kFollow;
    case RedirectRefusal::kDowngrade:
      return policy.downgrade == Downgrade::kAnswer ? RedirectStep::kAnswer : RedirectStep::kFail;
    case RedirectRefusal::kNoAddress:
    case RedirectRefusal::kTooMany:
      break;
  }
  return RedirectStep::kFail;
}

bool RedirectTurnsToGet(long status, std::string_view verb) {
  if (status == 303) return verb != "HEAD";
  // A PUT answered with 301 stays PUT; 307 and 308 change no verb.
  return (status == 301 || status == 302) && verb == "POST";
}

HopFacts HopFactsOf(const HttpAddress& first, const HttpAddress& hop) {
  return {.sameOrigin = hop.SameOrigin(first),
          .sameAuthority = hop.SameHost(first) && hop.port == first.port,
          .sameHost = hop.SameHost(first)};
}

bool SendsHeaderOnHop(std::string_view lowerName, HopFacts hop) {
  if (lowerName == "content-length" || lowerName == "transfer-encoding") return false;
  if (lowerName == "authorization") return hop.sameOrigin;
  if (lowerName == "host") return hop.sameAuthority;
  if (lowerName == "cookie") return hop.sameHost;
  return true;
}

void StallWatch::Start(TimePoint now) {
  start_ = now;
  started_ = true;
  samples_.clear();
  samples_.emplace_back(now, 0);
}

bool StallWatch::Stalled(std::int64_t movedSoFar, TimePoint now) {
  if (!started_) Start(now);
  if (now - samples_.back().first >= window_ / kSamplesPerWindow) {
    samples_.emplace_back(now, movedSoFar);
  }
  const TimePoint windowStart = now - window_;
  while (samples_.size() >= 2 && samples_[1].first <= windowStart) samples_.pop_front();
  if (now - start_ < window_ || samples_.front().first > windowStart) return false;
  return movedSoFar - samples_.front().second < floorBytes_;
}

}  // namespace xhs
