#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "text/text.hpp"

// What a request takes and gives, apart from who carries it: the stages below the entry
// point see only these.

namespace xhs {

// The request methods by their numbers; a number outside them asks for GET.
enum class HttpMethod : int {
  kGet = 0,
  kPost = 1,
  kHead = 2,
  kPut = 3,
  kOptions = 4,
  kDelete = 5,
  kTrace = 6,
  kConnect = 7,
};

// The in and in/out parameters of one request, in their fixed order, with their
// defaults: callers name what they set, WebRequest({.url = u, .noRedirect = true}).
struct WebRequestParams {
  Text url{};                            // 1: absolute http or https URL
  HttpMethod method = HttpMethod::kGet;  // 2
  Text postText{};                       // 3: body when postBytes is empty
  Text sendCookies{};                    // 4: in/out
  Text receivedCookies{};                // 5: in/out, received cookies are appended
  Text extraHeaders{};                   // 6: CRLF-separated header lines
  bool noRedirect = false;               // 8
  Text serverUser{};                     // 9
  Text serverPassword{};                 // 10
  Text proxy{};                          // 11: host:port
  Text proxyUser{};                      // 12
  Text proxyPassword{};                  // 13
  int timeoutSeconds = 0;                // 14: 0 or less means 30
  bool mergeCookies = true;              // 18
  bool completeHeaders = true;           // 19
  Bytes postBytes{};                     // 20: takes precedence over postText
  bool normalizeHeaders = true;          // 21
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
  // Why the request failed, beside its "7xx" status text, or why its body broke off;
  // absent when the whole answer came.
  std::optional<Failure> failure;
  // The addresses the request was sent to, in order: its own address first, then every
  // redirect taken (a refused one is not: its Location is the answer's, or the failure's
  // detail). Whatever the end; empty when nothing was sent. The failure holds the same.
  std::vector<std::string> hops;
};

}  // namespace xhs
