#pragma once

#include <cstdint>
#include <optional>

#include "http/web_request_records.hpp"
#include "platform/transfer_policy.hpp"
#include "text/text.hpp"

namespace xhs {

// An absolute http or https URL taken apart.
struct UrlParts {
  bool secure = false;
  Text host;        // as written, IPv6 literals with their brackets
  int port = 0;     // the URL's, or the scheme's default
  Text objectName;  // path plus query and fragment; "/" when the URL has no path
};

// Rejects (nullopt) an empty URL, one without "scheme://", a scheme other than http or
// https, an empty or malformed host, and a port that is not a number from 1 to 65535.
// A user:password@ part is skipped and never used.
std::optional<UrlParts> SplitUrl(std::string_view url);

struct Credentials {
  Text user;
  Text password;
};

// Everything a transport needs for one request, derived without side effects.
struct PreparedRequest {
  UrlParts url;
  Text verb;
  Text proxyName;  // empty: no proxy; "http=host:port" for a plain URL
  std::int64_t timeoutMilliseconds = kDefaultTimeout.count();
  std::optional<Credentials> serverCredentials;
  std::optional<Credentials> proxyCredentials;
  bool cookieHandling = false;  // the transport's own cookie handling stays on
  bool noRedirect = false;
  Text headerBlock;
  Bytes body;
};

Text VerbOf(HttpMethod method);
Text AssembleHeaderBlock(const WebRequestParams& params);

// nullopt when the URL cannot be split (failure 701).
std::optional<PreparedRequest> PrepareRequest(const WebRequestParams& params);

}  // namespace xhs
