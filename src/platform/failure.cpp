/*
 * Turns a failure cause into a fixed label through one stateless switch; the views point at string
 * literals, so they never dangle.
 */
#include "platform/failure.hpp"

namespace xhs {

std::string_view FailureCauseName(FailureCause cause) {
  // No default case, so a compiler that warns about unhandled enumerators can flag a cause added
  // without a label.
  switch (cause) {
    case FailureCause::kNameNotResolved:
      return "name not resolved";
    case FailureCause::kRefused:
      return "refused";
    case FailureCause::kReset:
      return "reset";
    case FailureCause::kTls:
      return "tls";
    case FailureCause::kTimedOut:
      return "timed out";
    case FailureCause::kStalled:
      return "stalled";
    case FailureCause::kHttpStatus:
      return "http status";
    case FailureCause::kEmptyAnswer:
      return "empty answer";
    case FailureCause::kTooLarge:
      return "too large";
    case FailureCause::kTooManyRedirects:
      return "too many redirects";
    case FailureCause::kInsecureRedirect:
      // The one label that does not echo its enumerator's words.
      return "https to http";
    case FailureCause::kBadAddress:
      return "bad address";
    case FailureCause::kOutOfMemory:
      return "out of memory";
    case FailureCause::kDisk:
      return "disk";
    case FailureCause::kFolder:
      return "folder";
    case FailureCause::kOther:
      return "other";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; running off the end
  // would be undefined behaviour.
  return "other";
}

}  // namespace xhs
