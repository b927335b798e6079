#include "platform/redirect_policy.hpp"

#include "platform/transfer_policy.hpp"

namespace xhs {

HopFacts HopFactsOf(const Origin& first, const Origin& hop) {
  return {.sameOrigin = hop == first, .sameHost = hop.host == first.host};
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool AsksToFollow(bool followRedirects, long status, std::string_view location) {
  return followRedirects && IsRedirectStatus(status) && !location.empty();
}

RedirectStep StepTo(std::optional<std::string_view> targetScheme, bool fromSecure,
                    int redirectsSoFar) {
  if (!targetScheme || (*targetScheme != "http" && *targetScheme != "https") ||
      redirectsSoFar >= kMaxRedirects) {
    return RedirectStep::kFail;
  }
  if (!RedirectAllowed(fromSecure, *targetScheme == "https")) return RedirectStep::kAnswer;
  return RedirectStep::kFollow;
}

bool RedirectTurnsToGet(long status, std::string_view verb) {
  if (status == 303) return verb != "HEAD";
  return (status == 301 || status == 302) && verb == "POST";
}

}  // namespace xhs
