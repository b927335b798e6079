#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xhs {

// An http or https address taken apart as a connection and its request need it: the one
// model of an address for both transports, made once for the first request and once for
// each redirect's target. All text is UTF-8.
struct HttpAddress {
  bool secure = false;
  std::string host{};  // as written, an IPv6 literal with its brackets
  int port = 0;
  // Path and query, percent-encoded as the request line carries it; no fragment.
  std::string target{};
  // The user:password@ part, percent-decoded; an empty user means none was given.
  std::string user{};
  std::string password{};

  bool SameHost(const HttpAddress& other) const;
  bool SameOrigin(const HttpAddress& other) const;  // scheme, host and port
  // "https" or "http", as the proxy list and the redirect rules name it.
  std::string_view Scheme() const { return secure ? "https" : "http"; }
};

// An absolute http or https URL taken apart; nullopt for anything else, and for an
// address without a host or with a port that is not a number up to 65535.
std::optional<HttpAddress> CrackAddress(std::string_view url);

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string PercentDecoded(std::string_view text);
// The target of the object name a request's stage gives (code page 936, as PrepareRequest
// split it off the URL), for an address made of the parts without parsing them again:
// the fragment dropped, the rest escaped for the request line. nullopt when it is no path.
std::optional<std::string> RequestTargetOf(std::string_view objectName);
// The address written out as an absolute URL, the port left out where it is the
// scheme's; without the user part.
std::string UrlOf(const HttpAddress& address);
// Where a Location value leads from the address it came with; nullopt when it names no
// http or https address.
std::optional<HttpAddress> ResolveLocation(const HttpAddress& from, std::string_view location);

}  // namespace xhs
