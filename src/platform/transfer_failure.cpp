#include "platform/transfer_failure.hpp"

#include <string>

namespace xhs {

Failure RedirectFailure(std::optional<std::string_view> targetScheme, bool fromSecure,
                        int redirectsSoFar, const TransferPolicy& policy,
                        std::string_view location) {
  const std::string to(location);
  switch (RedirectRefusalOf(targetScheme, fromSecure, redirectsSoFar, policy)) {
    case RedirectRefusal::kNoAddress:
      return Failure::Of(FailureCause::kBadAddress, "redirect to " + to);
    case RedirectRefusal::kTooMany:
      return Failure::Of(FailureCause::kTooManyRedirects,
                         std::to_string(redirectsSoFar) + " redirects, then " + to);
    case RedirectRefusal::kDowngrade:
      return Failure::Of(FailureCause::kInsecureRedirect, "redirect from https to " + to);
    case RedirectRefusal::kNone:
      break;
  }
  return Failure::Of(FailureCause::kOther, "redirect to " + to);
}

}  // namespace xhs
