#pragma once

#include <optional>
#include <string>
#include <string_view>

// How a request follows redirects, whichever HTTP library carries it.

namespace xhs {

// Redirects a request follows; one more fails it, so a loop cannot hold it for ever.
inline constexpr int kMaxRedirects = 10;

// Scheme, host and port of an address, as the rules for credentials and cookies on a
// redirect compare them.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, an IPv6 literal with its brackets
  int port = 0;        // the URL's, or the scheme's default
  bool operator==(const Origin&) const = default;
};

// Where a hop stands to the first address: credentials stay with the first origin,
// cookies and a Host line with the first host.
struct HopFacts {
  bool sameOrigin = true;
  bool sameHost = true;
  bool operator==(const HopFacts&) const = default;
};
HopFacts HopFactsOf(const Origin& first, const Origin& hop);

bool IsRedirectStatus(long status);

// Whether a final answer asks to be followed: a redirect status with a Location, while
// redirects are on.
bool AsksToFollow(bool followRedirects, long status, std::string_view location);

enum class RedirectStep {
  kAnswer,  // the 3xx itself is the answer
  kFollow,  // the next hop goes to the target
  kFail,    // the request fails while receiving
};
// What a redirect the answer asks for leads to. targetScheme (lower case) is nullopt when
// the Location resolves to no address. Only http and https are followed, at most
// kMaxRedirects times; a step down from https to http is not taken but answered.
RedirectStep StepTo(std::optional<std::string_view> targetScheme, bool fromSecure,
                    int redirectsSoFar);

// Whether the next hop asks with GET and no body instead of the verb so far: 303 turns
// every verb but HEAD into GET, 301 and 302 only POST, as browsers do.
bool RedirectTurnsToGet(long status, std::string_view verb);

}  // namespace xhs
