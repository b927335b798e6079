#pragma once

#include <optional>

#include "text/text.hpp"

namespace xhs {

// The in and in/out parameters of one request, in their fixed order, with their
// defaults: callers name what they set, WebRequest({.url = u, .noRedirect = true}).
struct WebRequestParams {
  Text url{};          // 1: absolute http or https URL
  int method = 0;      // 2: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT
  Text postText{};     // 3: body when postBytes is empty
  Text sendCookies{};  // 4: in/out
  Text receivedCookies{};        // 5: in/out, received cookies are appended
  Text extraHeaders{};           // 6: CRLF-separated header lines
  bool noRedirect = false;       // 8
  Text serverUser{};             // 9
  Text serverPassword{};         // 10
  Text proxy{};                  // 11: host:port
  Text proxyUser{};              // 12
  Text proxyPassword{};          // 13
  int timeoutSeconds = 0;        // 14: 0 or less means 30
  bool mergeCookies = true;      // 18
  bool completeHeaders = true;   // 19
  Bytes postBytes{};             // 20: takes precedence over postText
  bool normalizeHeaders = true;  // 21
};

// The answer and the out parameters. An out parameter whose stage the call never
// reached is absent; the in/out cookie strings then keep the values passed in.
struct WebResponse {
  Text text{};                          // the body as text; empty on failure
  Text sendCookies{};                   // 4
  Text receivedCookies{};               // 5
  std::optional<Text> responseHeaders;  // 7
  std::optional<Text> location;         // 15
  std::optional<Text> status;           // 16: status text or "7xx ..." failure text
  std::optional<Bytes> responseBytes;   // 17
};

// Over the platform's transport; the file of that transport defines it.
WebResponse WebRequest(const WebRequestParams& params);

}  // namespace xhs
