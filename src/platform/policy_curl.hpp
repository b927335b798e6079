#pragma once

#include <curl/curl.h>

namespace xhs {

// The policy every transfer of the program follows: only http and https (also on
// redirects), proxy settings from the environment ignored, a connect time-out and a
// no-progress time-out of timeoutSeconds each, and no total time-out.
void ApplyCurlPolicy(CURL* curl, long timeoutSeconds);

}  // namespace xhs
