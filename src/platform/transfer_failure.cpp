#include "platform/transfer_failure.hpp"

#include <string>

#include "text/ascii.hpp"

namespace xhs {

Failure RedirectFailure(std::optional<std::string_view> targetScheme, bool fromSecure,
                        int redirectsSoFar, const TransferPolicy& policy,
                        std::string_view location) {
  const std::string to(location);
  if (!targetScheme || !IsTransferScheme(*targetScheme)) {
    return Failure::Of(FailureCause::kBadAddress, "redirect to " + to);
  }
  if (redirectsSoFar >= policy.maxRedirects) {
    return Failure::Of(FailureCause::kTooManyRedirects,
                       std::to_string(redirectsSoFar) + " redirects, then " + to);
  }
  if (!RedirectAllowed(fromSecure, EqualsIgnoringCase(*targetScheme, "https"))) {
    return Failure::Of(FailureCause::kInsecureRedirect, "redirect from https to " + to);
  }
  return Failure::Of(FailureCause::kOther, "redirect to " + to);
}

}  // namespace xhs
