/*
 * Feeds fixed header blocks and bodies to EvaluateResponse, with no transport involved, and checks
 * the WebResponse it fills. The fixture's Evaluate copies both cookie strings from the params into
 * the response before the call, so a test sees how held cookies and new ones combine. A hook
 * counts the pending-events calls, which shows how many lines the block was split into. StatusText
 * is tested by itself on raw blocks, cut-off ones included.
 */
#include "http/evaluate.hpp"

#include <gtest/gtest.h>

#include "platform/pending_events.hpp"

namespace xhs {
namespace {

class EvaluateResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPendingEventsHook([this] { ++events_; });
  }
  // The hook captures this fixture, so it has to go before the object does; a call after that
  // would write to a dead counter.
  void TearDown() override { SetPendingEventsHook({}); }

  WebResponse Evaluate(const WebRequestParams& params, const Text& block, Bytes body = {}) {
    WebResponse response;
    // Both strings must be set before the call: EvaluateResponse appends to receivedCookies and
    // merges into sendCookies in place.
    response.sendCookies = params.sendCookies;
    response.receivedCookies = params.receivedCookies;
    EvaluateResponse(params, block, std::move(body), response);
    return response;
  }

  // Starts at 0 for each test, since gtest builds a new fixture, but adds up over several Evaluate
  // calls in one test.
  int events_ = 0;
};

TEST(StatusText, FromTheTenthByteToTheCrlf) {
  // "HTTP/1.1 " is nine bytes long, so the text starts at byte ten and ends before the next CRLF.
  // In "HTTP/1.1\r\nA: 1\r\n" the CR is byte nine, so the first CRLF is missed and the second one
  // ends the text.
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.1 302 Found\r\n\r\n", "302 Found"},
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "200 OK"},
      {"HTTP/1.0 404 Not Found\r\n", "404 Not Found"},
      {"HTTP/1.1 200\r\n", "200"},
      {"HTTP/1.1 \r\n", ""},               // the CRLF at byte 10 itself
      {"HTTP/1.1\r\nA: 1\r\n", "\nA: 1"},  // byte 10 is the LF
      {"short\r\n", ""},
      {"", ""},
      {"HTTP/1.1 200 OK", ""},
      {"HTTP/1.1 200 OK\n\n", ""},
  };
  for (const auto& [block, status] : cases) EXPECT_EQ(StatusText(block), status) << block;
}

TEST_F(EvaluateResponseTest, CookiesLocationAndOneEventPerLine) {
  Text block =
      "HTTP/1.1 302 Found\r\n"
      "Set-Cookie: a=1; Path=/\r\n"
      "Set-Cookie: b=2\r\n"
      "set-cookie: c=3\r\n"
      "Location: /first\r\n"
      "LOCATION: /x\r\n"
      "\r\n";
  WebResponse response =
      Evaluate({.url = "u"}, block, ToBytes("<a href=\"/x\">Temporary Redirect</a>"));
  EXPECT_EQ(response.status, "302 Found");
  EXPECT_EQ(response.responseHeaders, block);
  // Set-Cookie is matched with its letter case, so c=3 is left out; "; Path=/" is cut from the
  // first item.
  EXPECT_EQ(response.receivedCookies, "a=1; b=2");
  // Location ignores letter case, and the later line replaces "/first".
  EXPECT_EQ(response.location, "/x");
  EXPECT_EQ(response.text, "<a href=\"/x\">Temporary Redirect</a>");
  EXPECT_EQ(response.responseBytes, ToBytes("<a href=\"/x\">Temporary Redirect</a>"));
  EXPECT_EQ(response.sendCookies, "");
  // Seven lines (the closing empty one included), then one charset search.
  EXPECT_EQ(events_, 8);
}

TEST_F(EvaluateResponseTest, SetCookieShapes) {
  // The value is trimmed and ends at its first semicolon, with or without a blank behind it. A
  // further "set-cookie:" at the start of the value is dropped as well.
  const std::pair<const char*, const char*> cases[] = {
      {"Set-Cookie: a=1; Path=/", "a=1"},
      {"Set-Cookie:  b=2  ", "b=2"},
      {"Set-Cookie: flag", "flag"},
      {"Set-Cookie: ;x", ""},
      {"Set-Cookie: set-cookie:v", "v"},
      {"Set-Cookie: a=1;b=2", "a=1"},
      {"Set-Cookie:x: y", ""},  // the name before ": " is "Set-Cookie:x"
      {"Set-Cookie : a=1", ""},
  };
  for (const auto& [line, cookies] : cases) {
    WebResponse response = Evaluate({.url = "u"}, "HTTP/1.1 200 OK\r\n" + Text(line) + "\r\n\r\n");
    EXPECT_EQ(response.receivedCookies, cookies) << line;
  }
}

TEST_F(EvaluateResponseTest, ReceivedCookiesAreAppendedToWhatTheCallerHeld) {
  // The held string already ends in its delimiter, so n=2 follows it directly.
  WebResponse response = Evaluate({.url = "u", .receivedCookies = "old=1; "},
                                  "HTTP/1.1 200 OK\r\nSet-Cookie: n=2\r\n\r\n");
  EXPECT_EQ(response.receivedCookies, "old=1; n=2");
  // Without any Set-Cookie line a trailing "; " is still cut.
  EXPECT_EQ(
      Evaluate({.url = "u", .receivedCookies = "k=v; "}, "HTTP/1.1 200 OK\r\n\r\n").receivedCookies,
      "k=v");
}

TEST_F(EvaluateResponseTest, MergeOnlyWithSendCookiesAndTheSwitch) {
  Text block = "HTTP/1.1 200 OK\r\nSet-Cookie: b=3\r\nSet-Cookie: c=4\r\n\r\n";
  // The received b=3 replaces b=2, a=1 is kept behind the new items, and both fields get the
  // merged string.
  WebResponse merged = Evaluate({.url = "u", .sendCookies = "a=1; b=2"}, block);
  EXPECT_EQ(merged.receivedCookies, "b=3; c=4; a=1");
  EXPECT_EQ(merged.sendCookies, "b=3; c=4; a=1");

  WebResponse unmerged =
      Evaluate({.url = "u", .sendCookies = "a=1; b=2", .mergeCookies = false}, block);
  EXPECT_EQ(unmerged.receivedCookies, "b=3; c=4");
  EXPECT_EQ(unmerged.sendCookies, "a=1; b=2");

  // With nothing sent there is no merge, so sendCookies stays empty instead of taking over the
  // received cookies.
  WebResponse nothingSent = Evaluate({.url = "u"}, block);
  EXPECT_EQ(nothingSent.receivedCookies, "b=3; c=4");
  EXPECT_EQ(nothingSent.sendCookies, "");

  WebResponse deleted = Evaluate({.url = "u", .sendCookies = "a=1; s=x"},
                                 "HTTP/1.1 200 OK\r\nSet-Cookie: s=deleted; Path=/\r\n\r\n");
  EXPECT_EQ(deleted.receivedCookies, "a=1");
  EXPECT_EQ(deleted.sendCookies, "a=1");
}

TEST_F(EvaluateResponseTest, LocationNeedsItsTenBytes) {
  // No value means no such line, while an empty value means a line with nothing after "Location:
  // ". The blank belongs to those ten bytes, so "Location:/x" does not count, and further blanks
  // stay in the value.
  EXPECT_FALSE(Evaluate({.url = "u"}, "HTTP/1.1 200 OK\r\n\r\n").location);
  EXPECT_EQ(Evaluate({.url = "u"}, "HTTP/1.1 301 M\r\nlocation: \r\n\r\n").location, "");
  EXPECT_FALSE(Evaluate({.url = "u"}, "HTTP/1.1 301 M\r\nLocation:/x\r\n\r\n").location);
  EXPECT_EQ(Evaluate({.url = "u"}, "HTTP/1.1 301 M\r\nLocation:  /x \r\n\r\n").location, " /x ");
}

TEST_F(EvaluateResponseTest, BodyWithZeroBytesIsCutInTextButWholeInBytes) {
  Bytes body{'a', 'b', 0, 'c'};
  // Passed as a copy, because Evaluate moves its own parameter on and the comparison below still
  // needs the body.
  WebResponse response = Evaluate({.url = "u"}, "HTTP/1.1 200 OK\r\n\r\n", body);
  EXPECT_EQ(response.text, "ab");
  EXPECT_EQ(response.responseBytes, body);
}

TEST_F(EvaluateResponseTest, BareLineFeedsAreOneLine) {
  // Without CRLF the block is one line: no status text, no cookie, one event for it.
  WebResponse response =
      Evaluate({.url = "u"}, "HTTP/1.1 200 OK\nSet-Cookie: a=1\nLocation: /x\n\n");
  EXPECT_EQ(response.status, "");
  EXPECT_EQ(response.receivedCookies, "");
  EXPECT_FALSE(response.location);
  // One for the single line and one for the charset search.
  EXPECT_EQ(events_, 2);
}

}  // namespace
}  // namespace xhs
