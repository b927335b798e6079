#pragma once

// The transfer tests' view of the WinHttp transport: what it puts on the wire besides the
// block, and the transports the tests make (transfer_fixture.hpp includes it on Windows).

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/web_request.hpp"
#include "platform/platform_transport.hpp"
#include "support/peers.hpp"
#include "support/trusted_authority_win32.hpp"

namespace xhs::test::library {

// WinHttp puts the Host line and Content-Length where it likes, and adds a line of its own.
inline constexpr bool kWireInOrder = false;
inline constexpr std::string_view kOwnLine = "Connection: Keep-Alive";

// A line of the block as it goes out: Wine's WinHttp writes a blank after the colon of a
// line without a value (Windows documents no form of its own).
inline std::string AsSent(std::string line) {
  if (!line.empty() && line.back() == ':') line += ' ';
  return line;
}

// The Cookie line of a hop: Wine's WinHttp adds the cookies a redirect set after the ones
// the request was given (Windows documents no order).
inline std::string HopCookieLine(std::string_view given, std::string_view setOnTheWay) {
  return "Cookie: " + std::string(given) + "; " + std::string(setOnTheWay);
}
// The block's own Cookie lines go out as given, one line each.
inline constexpr bool kJoinsTheBlocksCookieLines = false;

// Whether a request of the verb without a body announces "Content-Length: 0": a POST does,
// GET and HEAD do not; for the other verbs it is WinHttp's own matter.
inline std::optional<bool> AnnouncesEmptyBody(std::string_view verb) {
  if (verb == "POST") return true;
  if (verb == "GET" || verb == "HEAD") return false;
  return std::nullopt;
}

// How WinHttp turns the wire's header bytes into characters is its own matter: with the
// Chinese system code page a GBK character comes back as itself.
inline bool HeaderCharactersAsCodePage936() {
  return GetACP() == 936;
}

// Whether WinHttp sends the proxy's credentials at once or only when asked is its own
// matter (Wine waits for the 407).
inline constexpr bool kSendsProxyCredentialsUnasked = false;

// A certificate authority of the test's (a PEM file of the Linux side): WinHttp trusts the
// certificate store, so it goes into the current user's root store of the test's Wine
// prefix, and every request trusts it while the object lives.
class TestAuthority {
 public:
  explicit TestAuthority(const std::string& pemPath) : authority_(PeerReadFile(pemPath)) {}
  bool Trusted() const { return authority_.Trusted(); }
  WebResponse Request(const WebRequestParams& params) const { return WebRequest(params); }
  static constexpr bool kProcessWide = true;

 private:
  TrustedAuthority authority_;
};

}  // namespace xhs::test::library
