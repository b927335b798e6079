/*
 * Parses an address, or resolves a reference against a base, through libcurl's URL API, and copies
 * the full URL and its origin out before the handle is freed.
 */
#include "platform/url_curl.hpp"

#include <curl/curl.h>

#include <charconv>

#include "text/ascii.hpp"

namespace xhs {

std::optional<CurlUrl> ParseCurlUrl(std::string_view reference, const std::string* base) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<CurlUrl> parsed;
  bool ok = true;
  if (base) ok = curl_url_set(handle, CURLUPART_URL, base->c_str(), 0) == CURLUE_OK;
  std::string ref(reference);
  ok = ok &&
       curl_url_set(handle, CURLUPART_URL, ref.c_str(),
                    CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE) == CURLUE_OK;
  char* url = nullptr;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (ok && curl_url_get(handle, CURLUPART_URL, &url, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    // libcurl gives a port only as digits it has checked to fit 0 to 65535.
    int number = 0;
    std::string_view digits(port);
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    parsed = CurlUrl{url, {LowerAsciiText(scheme), LowerAsciiText(host), number}};
  }
  // Strings that were not fetched are still null, which curl_free ignores, so success and failure
  // share this cleanup.
  curl_free(url);
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(handle);
  return parsed;
}

}  // namespace xhs
