#pragma once

// The transfer tests' view of the libcurl transport: what it puts on the wire besides the
// block, and the transports the tests make (transfer_fixture.hpp includes it on Linux).

#include <optional>
#include <string>
#include <string_view>

#include "http/web_request.hpp"
#include "platform/platform_transport.hpp"
#include "support/peers.hpp"

namespace xhs::test::library {

// The Host line first (the block's own when it has one), the block's lines in their order,
// Content-Length last, and no line of libcurl's own.
inline constexpr bool kWireInOrder = true;
inline constexpr std::string_view kOwnLine = {};

// A line of the block as it goes out: libcurl's list knows no value of blanks alone (an
// empty one it takes as "Name;"), so "X-A: " goes as "X-A:".
inline std::string AsSent(std::string line) {
  std::size_t colon = line.find(':');
  if (colon != std::string::npos && line.find_first_not_of(' ', colon + 1) == std::string::npos) {
    line.resize(colon + 1);
  }
  return line;
}

// The Cookie line of a hop: libcurl's cookie engine puts the cookies a redirect set before
// the ones the request was given.
inline std::string HopCookieLine(std::string_view given, std::string_view setOnTheWay) {
  return "Cookie: " + std::string(setOnTheWay) + "; " + std::string(given);
}
// The block's own Cookie lines are joined into one, where the first stood: libcurl's
// cookie engine sends one line of its own.
inline constexpr bool kJoinsTheBlocksCookieLines = true;

// Whether a request of the verb without a body announces "Content-Length: 0": POST and PUT,
// the verbs that carry one, do.
inline std::optional<bool> AnnouncesEmptyBody(std::string_view verb) {
  return verb == "POST" || verb == "PUT";
}

// Header bytes come back as the code page 936 characters they form.
inline bool HeaderCharactersAsCodePage936() {
  return true;
}

// The proxy's credentials go with the first request, before the proxy asks for them.
inline constexpr bool kSendsProxyCredentialsUnasked = true;

// A certificate authority of the test's (a PEM file of the Linux side): libcurl is given
// the file by the transport that Request makes, other requests do not trust it.
class TestAuthority {
 public:
  explicit TestAuthority(std::string pemPath) : path_(std::move(pemPath)) {}
  bool Trusted() const { return !PeerReadFile(path_).empty(); }
  WebResponse Request(const WebRequestParams& params) const {
    PlatformTransport transport({.trustFile = path_});
    return WebRequestOver(transport, params);
  }
  // Whether every request of the process trusts it, not only Request's.
  static constexpr bool kProcessWide = false;

 private:
  std::string path_;
};

}  // namespace xhs::test::library
