#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xhs {

// An http or https address taken apart as a connection and its request need it. All
// text is UTF-8.
struct HttpAddress {
  bool secure = false;
  std::string host;  // as written, an IPv6 literal with its brackets
  int port = 0;
  std::string
      target;  // path and query, percent-encoded as the request line carries it; no fragment
  // The user:password@ part, percent-decoded; an empty user means none was given.
  std::string user;
  std::string password;

  bool SameHost(const HttpAddress& other) const;
  bool SameOrigin(const HttpAddress& other) const;  // scheme, host and port
  // The host as a connection names it: an IPv6 literal without its brackets.
  std::string_view ConnectHost() const;
};

// An absolute http or https URL taken apart; nullopt for anything else, and for an
// address without a host or with a port that is not a number up to 65535.
std::optional<HttpAddress> CrackAddress(std::string_view url);
// Where a Location value leads from the address it came with; nullopt when it names no
// http or https address.
std::optional<HttpAddress> ResolveLocation(const HttpAddress& from, std::string_view location);

}  // namespace xhs
