// What only the libcurl transport promises, against the scripted peer.
#include <gtest/gtest.h>

#include <chrono>

#include "http/transfer_fixture.hpp"

namespace xhs {
namespace {

using namespace std::chrono_literals;
using test::Script;
using test::ScriptedPeer;

using CurlTransport = test::TransferTest;

// libcurl shows every byte of the header block as it comes, so the idle time-out restarts
// with each. WinHttp hands over nothing of the block before the whole of it: over WinHttp
// the block must come within the time-out.
TEST_F(CurlTransport, ATricklingHeaderBlockIsProgressNotAStall) {
  // One byte every 100 ms, with a 1 s time-out: the block takes longer than the time-out
  // in all, but bytes never stop moving.
  ScriptedPeer server(Script().Read().SendSlowly(
      "HTTP/1.1 200 OK, slowly\r\nContent-Length: 2\r\n\r\nok", 1, 100ms));
  WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 1});
  EXPECT_EQ(response.status, "200 OK, slowly");
  EXPECT_EQ(response.text, "ok");
}

// libcurl hands over the wire's bytes as they are, and they are read as code page 936.
// WinHttp makes characters of them itself, as the system's code page says.
TEST_F(CurlTransport, HeaderBytesThatFormNoCharacterBecomeQuestionMarks) {
  // UTF-8 中 is E4 B8 AD: E4 B8 is a code page 936 pair, and AD alone would take the CR
  // that follows it. Latin-1 é (E9) likewise.
  struct Case {
    std::string lines;
    std::string block;  // the lines as responseHeaders gives them
    std::optional<Text> location;
    Text cookies;
  };
  const Case cases[] = {
      {"X-U: \xE4\xB8\xAD\r\nLocation: /next\r\n", "X-U: \xE4\xB8?\r\nLocation: /next\r\n", "/next",
       ""},
      {"Location: /\xE4\xB8\xAD\r\nSet-Cookie: k=1\r\n",
       "Location: /\xE4\xB8?\r\nSet-Cookie: k=1\r\n", "/\xE4\xB8?", "k=1"},
      {"Set-Cookie: n=\xE4\xB8\xAD; Path=/\r\n", "Set-Cookie: n=\xE4\xB8?; Path=/\r\n",
       std::nullopt, "n=\xE4\xB8?"},
      {"X-L: caf\xE9\r\nSet-Cookie: a=1\r\n", "X-L: caf?\r\nSet-Cookie: a=1\r\n", std::nullopt,
       "a=1"},
      // Whole characters stay, 0x80 (the euro sign) among them; 0xFF and an undefined pair
      // are no characters.
      {"X-C: \xD6\xD0\x80|\xFF|\xA2\xA0\r\n", "X-C: \xD6\xD0\x80|?|?\r\n", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ScriptedPeer server(
        Script::Answer("HTTP/1.1 200 OK\r\n" + c.lines + "Content-Length: 2\r\n\r\nok"));
    WebResponse response = WebRequest({.url = server.Url("/"), .noRedirect = true});
    EXPECT_EQ(response.responseHeaders,
              "HTTP/1.1 200 OK\r\n" + c.block + "Content-Length: 2\r\n\r\n")
        << c.lines;
    EXPECT_EQ(response.location, c.location) << c.lines;
    EXPECT_EQ(response.receivedCookies, c.cookies) << c.lines;
    EXPECT_EQ(response.status, "200 OK");
    EXPECT_EQ(response.text, "ok");
  }
}

}  // namespace
}  // namespace xhs
