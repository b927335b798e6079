#include "platform/policy_curl.hpp"

namespace xhs {

void ApplyCurlPolicy(CURL* curl, long timeoutSeconds) {
  // An address taken from a page must never make libcurl read a local file or speak
  // another protocol, neither at first nor after a redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // An empty proxy makes libcurl ignore http_proxy and friends; an empty no-proxy list
  // keeps no_proxy from the environment out of a proxy the caller sets afterwards.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  // A stalled peer is dropped, a slow large transfer is not: no total time-out.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
  // Transfers run on worker threads; signals would reach the wrong one.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace xhs
