#pragma once

#include "text/text.hpp"

namespace xhs {

// The stages at which a request can fail, numbered as the failure texts report them.
enum class RequestFailure {
  kPlatform = 700,
  kUrl = 701,
  kSession = 702,
  kConnection = 703,
  kRequest = 704,
  kTimeouts = 705,
  kCredentials = 707,
  kCookieSwitch = 708,
  kRedirectSwitch = 709,
  kHeaders = 710,
  kSend = 711,
  kReceive = 712,
  kRead = 713,
};

// "7xx message", shaped like a status text so callers can read the code either way.
Text FailureText(RequestFailure failure);

}  // namespace xhs
