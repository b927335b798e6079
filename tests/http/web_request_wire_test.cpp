// What goes on the wire and what comes back, against the scripted peer: one set of cases
// for the libcurl and the WinHttp transport.
#include <gtest/gtest.h>

#include <chrono>

#include "http/transfer_fixture.hpp"

namespace xhs {
namespace {

using test::ExpectSent;
using test::HostLine;
using test::kOk;
using test::LinesNamed;
using test::Script;
using test::ScriptedPeer;

using WebRequestWire = test::TransferTest;

// Kept as separate lines without CR LF, since ExpectSent is handed a list of lines and not one
// finished text. Cache-Control is missing because a POST places Content-Type before it.
const std::vector<std::string> kDefaultLines = {
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
    "Accept: text/html, application/xhtml+xml, */*",
    "Accept-Encoding: identity",
    "Accept-Language: zh-cn",
};

// Takes the list by value, so appending leaves the shared kDefaultLines as it was for the next
// test.
std::vector<std::string> Plus(std::vector<std::string> lines,
                              std::initializer_list<std::string> more) {
  lines.insert(lines.end(), more);
  return lines;
}

TEST_F(WebRequestWire, GetSendsTheHeaderBlockAndNothingElse) {
  ScriptedPeer server(Script::Answer(kOk));
  WebResponse response = WebRequest({.url = server.Url("/p?x=1")});
  EXPECT_EQ(response.text, "ok");
  EXPECT_EQ(response.status, "200 OK");
  ASSERT_EQ(server.Requests().size(), 1u);
  // No length and no body are passed here, as a GET without postBytes has neither.
  ExpectSent(server.Requests()[0], "GET /p?x=1 HTTP/1.1",
             Plus(kDefaultLines, {"Cache-Control: no-cache"}), server.Port());
}

TEST_F(WebRequestWire, PostSendsContentTypeCookieAndBody) {
  ScriptedPeer server(Script::Answer(kOk));
  WebRequest({.url = server.Url("/form"),
              .method = HttpMethod::kPost,
              .postText = "a=1&b=2",
              .sendCookies = "c=3"});
  ASSERT_EQ(server.Requests().size(), 1u);
  // The 7 is the length of "a=1&b=2", the body passed after it. The cookie is part of the expected
  // lines, whereas length and body are checked through their own arguments.
  ExpectSent(server.Requests()[0], "POST /form HTTP/1.1",
             Plus(kDefaultLines, {"Content-Type: application/x-www-form-urlencoded",
                                  "Cache-Control: no-cache", "Cookie: c=3"}),
             server.Port(), 7, "a=1&b=2");
}

TEST_F(WebRequestWire, EmptyBlockSendsOnlyWhatHttpNeeds) {
  ScriptedPeer server(Script::Answer(kOk));
  WebRequest({.url = server.Url("/"), .completeHeaders = false});
  // A body without a method goes out with GET. The zero byte and 0xff show that the length comes
  // from the byte count and not from a terminator.
  WebRequest(
      {.url = server.Url("/"), .completeHeaders = false, .postBytes = Bytes{'x', 0, 'y', 0xff}});
  ASSERT_EQ(server.Requests().size(), 2u);
  ExpectSent(server.Requests()[0], "GET / HTTP/1.1", {}, server.Port());
  ExpectSent(server.Requests()[1], "GET / HTTP/1.1", {}, server.Port(), 4,
             std::string("x\0y\xff", 4));
}

TEST_F(WebRequestWire, VerbTableOnTheWire) {
  ScriptedPeer server(Script::Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  // The last two numbers lie outside the named verbs and have to come out as GET.
  const std::pair<int, std::string> verbs[] = {
      {0, "GET"},    {1, "POST"},  {2, "HEAD"},    {3, "PUT"}, {4, "OPTIONS"},
      {5, "DELETE"}, {6, "TRACE"}, {7, "CONNECT"}, {8, "GET"}, {-1, "GET"},
  };
  for (const auto& [method, verb] : verbs) {
    // The timeout of five seconds bounds the verbs whose answers a transport could wait on
    // wrongly, HEAD above all.
    WebResponse response = WebRequest(
        {.url = server.Url("/"), .method = static_cast<HttpMethod>(method), .timeoutSeconds = 5});
    EXPECT_EQ(response.status, "200 OK") << method;
  }
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(verbs));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string& verb = verbs[i].second;
    // The three extra characters are " / ": for GET that makes six, "GET / ". CONNECT is held to
    // the same form, with a path as its target.
    EXPECT_EQ(requests[i].substr(0, verb.size() + 3), verb + " / ");
    // The verbs that carry a body state an empty one.
    bool announcesLength = requests[i].find("Content-Length: 0\r\n") != std::string::npos;
    // The transports differ in whether an empty body is announced. An empty optional leaves the
    // verb unchecked; otherwise the request has to agree with the value, be it true or false.
    if (std::optional<bool> announces = test::library::AnnouncesEmptyBody(verb)) {
      EXPECT_EQ(announcesLength, *announces) << requests[i];
    }
  }
}

TEST_F(WebRequestWire, ObjectName) {
  ScriptedPeer server(Script::Answer(kOk));
  // Each URL is paired with the request line it must give. The query directly after the port is
  // lost, the fragment is cut, and "/a/../b/./c" is not folded. CE C4 in the query is read as code
  // page 936 and sent as the UTF-8 escapes %E6%96%87, while %41 stays as it is and does not become
  // "A".
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + std::to_string(server.Port()) + "?x=1", "GET / HTTP/1.1"},
      {server.Url("/p?x=1"), "GET /p?x=1 HTTP/1.1"},
      {server.Url("/p#frag"), "GET /p HTTP/1.1"},
      {server.Url("/a/../b/./c"), "GET /a/../b/./c HTTP/1.1"},
      {server.Url("/a b/\xd6\xd0?q=\xce\xc4"), "GET /a%20b/%E4%B8%AD?q=%E6%96%87 HTTP/1.1"},
      {server.Url("/%41%2F"), "GET /%41%2F HTTP/1.1"},
  };
  // The calls do not overlap, so the recorded order is the order of the cases and one index serves
  // both.
  for (const auto& [url, line] : cases) WebRequest({.url = url});
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].substr(0, requests[i].find("\r\n")), cases[i].second);
  }
}

TEST_F(WebRequestWire, CookieLineAndHeadersAsGiven) {
  ScriptedPeer server(Script::Answer(kOk));
  WebRequest({.url = server.Url("/"), .sendCookies = "a=1", .completeHeaders = false});
  // Both sources name a cookie, and the line in extraHeaders takes precedence over sendCookies:
  // a=1 does not appear.
  WebRequest({.url = server.Url("/"),
              .sendCookies = "a=1",
              .extraHeaders = "cookie: b=2",
              .completeHeaders = false});
  // Lower-case names come out in canonical case with their values unchanged, and the given Host
  // stands in for the automatic one.
  WebRequest({.url = server.Url("/"),
              .extraHeaders = "x-empty:\r\naccept: */*\r\nexpect: nothing\r\nHost: other.example",
              .completeHeaders = false});
  // A value of one blank is tried apart from no value at all, because the space after the colon
  // may or may not survive the transport.
  WebRequest({.url = server.Url("/"), .extraHeaders = "x-blank: ", .completeHeaders = false});
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  ExpectSent(requests[0], "GET / HTTP/1.1", {"Cookie: a=1"}, server.Port());
  ExpectSent(requests[1], "GET / HTTP/1.1", {"Cookie: b=2"}, server.Port());
  // AsSent turns the header as given into the form the library in use puts on the wire, so the
  // difference between transports stays out of the test itself.
  ExpectSent(
      requests[2], "GET / HTTP/1.1",
      {test::library::AsSent("X-Empty:"), "Accept: */*", "Expect: nothing", "Host: other.example"},
      server.Port());
  ExpectSent(requests[3], "GET / HTTP/1.1", {test::library::AsSent("X-Blank: ")}, server.Port());
}

TEST_F(WebRequestWire, LinesThatAreNoHeadersFailAt710) {
  ScriptedPeer server(Script::Answer(kOk));
  // No colon, no name, a space in the name, a bare CR and a bare LF in the value. The last two
  // would otherwise let one value open a line of its own in the request.
  for (const char* extra : {"not a header", ": no name", "bad name: x", "x: a\rb", "x: a\nb"}) {
    WebResponse response = WebRequest({.url = server.Url("/"),
                                       .extraHeaders = extra,
                                       .completeHeaders = false,
                                       .normalizeHeaders = false});
    EXPECT_EQ(response.status, FailureText(RequestFailure::kHeaders)) << extra;
    EXPECT_EQ(response.text, "");
  }
  // The refusal comes before connecting, so nothing of these requests reaches the server.
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST_F(WebRequestWire, NoRedirectAnswersThe302) {
  const std::string body = "<a href=\"http://note.example/n/1\">Temporary Redirect</a>";
  // Built as one string so that the same text can be sent and then compared with responseHeaders.
  // The length is computed from the body, which keeps the two in step if the body is edited.
  const std::string block =
      "HTTP/1.1 302 Found\r\nLocation: http://note.example/n/1\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ScriptedPeer server(Script::Answer(block + body));
  WebResponse response = WebRequest({.url = server.Url("/code"), .noRedirect = true});
  // The status is the code with its reason, without the protocol version. Not followed, the 302 is
  // a result like any other and not a failure.
  EXPECT_EQ(response.status, "302 Found");
  EXPECT_EQ(response.location, "http://note.example/n/1");
  EXPECT_EQ(response.text, body);
  EXPECT_EQ(response.responseHeaders, block);
  EXPECT_EQ(server.ConnectionCount(), 1);
  // Four header lines and the empty one, the charset search, and the way out.
  EXPECT_EQ(events_, 6);
}

TEST_F(WebRequestWire, ResponseBlockIsNormalisedToCrlf) {
  // Line ends are mixed on purpose, and the header block closes with a bare LF pair. The status is
  // 200, so the Location is reported and not followed.
  ScriptedPeer server(
      Script::Answer("HTTP/1.1 200 OK\nSet-Cookie: a=1; Path=/\nSet-Cookie: b=2\r\n"
                     "set-cookie: c=3\nLOCATION: /x\nContent-Length: 2\n\nok"));
  WebResponse response = WebRequest({.url = server.Url("/")});
  EXPECT_EQ(response.responseHeaders,
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\nset-cookie: c=3\r\n"
            "LOCATION: /x\r\nContent-Length: 2\r\n\r\n");
  // c=3 is missing because "set-cookie" in lower case is not taken as a cookie line, while
  // LOCATION is recognised despite its case. The names keep their spelling in the block.
  EXPECT_EQ(response.receivedCookies, "a=1; b=2");
  EXPECT_EQ(response.location, "/x");
  EXPECT_EQ(response.text, "ok");
}

// Header bytes that form no character of code page 936 come back as "?", so no line can
// hide the CR LF that ends it, whatever the library makes of the wire's bytes.
TEST_F(WebRequestWire, HeaderBytesComeBackAsWellFormedText) {
  const std::string zhong = "\xd6\xd0";  // 中 in code page 936
  // Each path has its own answer. /a puts the two bytes right before a line end, with Location on
  // the following line; /b and /c put them inside the Location and the cookie. X-Bad ends in D6,
  // which starts a pair and stands directly before the CR, the spot where a careless reading would
  // swallow the line break.
  ScriptedPeer server(Script()
                          .Rule(" /a ", "HTTP/1.1 200 OK\r\nX-U: " + zhong +
                                            "\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n")
                          .Rule(" /b ", "HTTP/1.1 200 OK\r\nLocation: /" + zhong +
                                            "\r\nSet-Cookie: k=1\r\nContent-Length: 0\r\n\r\n")
                          .Rule(" /c ", "HTTP/1.1 200 OK\r\nSet-Cookie: n=" + zhong +
                                            "; Path=/\r\nX-Bad: \xff\x80\xd6\r\n"
                                            "Content-Length: 0\r\n\r\n")
                          .Serve());
  WebResponse a = WebRequest({.url = server.Url("/a")});
  // Location arrives in full only if the line end after X-U was kept.
  EXPECT_EQ(a.location, "/next");
  WebResponse b = WebRequest({.url = server.Url("/b")});
  EXPECT_EQ(b.receivedCookies, "k=1");
  // Asserted before the value is used, as Location is optional. A CR in it would mean that the
  // following Set-Cookie line had run into it.
  ASSERT_TRUE(b.location);
  EXPECT_EQ(b.location->find("\r"), std::string::npos);
  WebResponse c = WebRequest({.url = server.Url("/c")});
  ASSERT_TRUE(c.responseHeaders);
  // The cut at the semicolon must still work after the non-ASCII value; had the semicolon been
  // lost, Path would be part of the cookie.
  EXPECT_EQ(c.receivedCookies.find("Path"), std::string::npos) << c.receivedCookies;
  EXPECT_EQ(c.receivedCookies.substr(0, 2), "n=");
  // Every byte from 0x80 starts a pair whose second byte is no line break.
  const std::string& block = *c.responseHeaders;
  // Walks the block character by character: after a high byte the next one is checked and then
  // skipped, so a second byte is not mistaken for the start of a pair. A high byte at the very end
  // of the block would be half a pair and fails the assertion.
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (static_cast<unsigned char>(block[i]) >= 0x80) {
      ASSERT_LT(i + 1, block.size());
      EXPECT_NE(block[i + 1], '\r');
      EXPECT_NE(block[i + 1], '\n');
      ++i;
    }
  }
  // The exact characters are compared only where the library hands header bytes over as code page
  // 936. Elsewhere the checks above are what can be promised.
  if (test::library::HeaderCharactersAsCodePage936()) {
    EXPECT_EQ(b.location, "/" + zhong);
    EXPECT_EQ(c.receivedCookies, "n=" + zhong);
  }
}

TEST_F(WebRequestWire, CookiesMergeIntoSendCookies) {
  ScriptedPeer server(
      Script::Answer("HTTP/1.1 200 OK\r\nSet-Cookie: b=3; Path=/\r\nSet-Cookie: c=4\r\n"
                     "Content-Length: 0\r\n\r\n"));
  WebResponse response = WebRequest({.url = server.Url("/"), .sendCookies = "a=1; b=2"});
  // b was sent as 2 and set to 3, so the new value wins; c is new, and a, which the server did not
  // mention, goes to the end. Both fields carry the merged list.
  EXPECT_EQ(response.receivedCookies, "b=3; c=4; a=1");
  EXPECT_EQ(response.sendCookies, "b=3; c=4; a=1");
}

TEST_F(WebRequestWire, TrailersAreNotPartOfTheBlock) {
  // The zero chunk ends the body, and X-T follows it. The header block was complete before the
  // first chunk and must not grow when the trailer arrives.
  ScriptedPeer server(
      Script::Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n"
                     "3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: late\r\n\r\n"));
  WebResponse response = WebRequest({.url = server.Url("/")});
  EXPECT_EQ(response.responseHeaders,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n");
  EXPECT_EQ(response.text, "abcde");
}

// An interim 1xx answer is passed over (WinHttp reports it as an intermediate response),
// and the final one delivered.
TEST_F(WebRequestWire, AnInterimAnswerIsNotTheResponse) {
  const std::string interim = "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n";
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n";
  const std::string okBlock = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  struct Case {
    std::string answer;
    std::string block;
    std::string text;
  };
  const Case cases[] = {
      {interim + kOk, okBlock, "ok"},
      {interim + chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: late\r\n\r\n", chunked, "abcde"},
      {hints + kOk, okBlock, "ok"},
      {hints + hints + kOk, okBlock, "ok"},
  };
  for (const Case& c : cases) {
    ScriptedPeer server(Script::Answer(c.answer));
    WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 5});
    if (test::UnderWine()) {
      // Windows' WinHttp passes over every 1xx as an intermediate response. Wine 8's
      // asynchronous one reads a 100 while sending and then fails receiving; a 103 it hands
      // on as the final answer, and reads no further one when asked to receive again.
      EXPECT_EQ(response.status, FailureText(RequestFailure::kReceive));
      continue;
    }
    EXPECT_EQ(response.responseHeaders, c.block) << response.status.value_or("(none)");
    EXPECT_EQ(response.text, c.text);
  }
}

// Serves /a -> 302 firstLocation -> 200, recording each request. The hop's cookie names its
// path: without one, Wine's WinHttp keeps it for "/a" alone, not for its folder "/".
Script Chain(const std::string& firstLocation, int code = 302) {
  // firstLocation may come as a reference because it is copied into the answer text during this
  // call. The empty pattern is found in any request, so it stands last, behind the one for /a.
  // "moved" and "final" are five bytes each, as announced.
  return Script()
      .Rule(" /a ", "HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + firstLocation +
                        "\r\nSet-Cookie: hop=1; Path=/\r\nContent-Length: 5\r\n\r\nmoved")
      .Rule("", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal")
      .Serve();
}

TEST_F(WebRequestWire, RedirectsAreFollowedAndOnlyTheFinalAnswerCounts) {
  ScriptedPeer server(Chain("/b"));
  WebResponse response = WebRequest({.url = server.Url("/a"), .sendCookies = "s=1"});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "final");
  EXPECT_EQ(response.responseHeaders, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  EXPECT_FALSE(response.location);
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].substr(0, 16), "GET /b HTTP/1.1\r");
  // The redirect's body is read, and its connection carries the next hop.
  EXPECT_EQ(server.ConnectionCount(), 1);
  // The cookie handling stays on while sendCookies is given: the hop's cookie goes along,
  // in the one Cookie line with the block's.
  EXPECT_EQ(LinesNamed(requests[1], "Cookie"),
            std::vector<std::string>{test::library::HopCookieLine("s=1", "hop=1")})
      << requests[1];

  ScriptedPeer plain(Chain("/b"));
  WebRequest({.url = plain.Url("/a")});
  ASSERT_EQ(plain.Requests().size(), 2u);
  EXPECT_EQ(plain.Requests()[1].find("hop=1"), std::string::npos) << plain.Requests()[1];
}

// A Location is taken as the bytes it came in, each byte from 0x80 escaped on its own.
TEST_F(WebRequestWire, ALocationsBytesAreEscapedByteByByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"/\xe4\xb8\xad?q=\xe6\x96\x87", "GET /%E4%B8%AD?q=%E6%96%87 HTTP/1.1"},
      {"/\xd6\xd0", "GET /%D6%D0 HTTP/1.1"},
  };
  for (const auto& [location, line] : cases) {
    ScriptedPeer server(Chain(location));
    EXPECT_EQ(WebRequest({.url = server.Url("/a")}).text, "final") << line;
    ASSERT_EQ(server.Requests().size(), 2u) << line;
    EXPECT_EQ(server.Requests()[1].substr(0, server.Requests()[1].find("\r\n")), line);
  }
}

TEST_F(WebRequestWire, RedirectChangesPostToGetExceptFor307And308) {
  // The first three codes change the POST to a GET and lose the body; the last two keep both. A
  // server is made per code, so the second request is the hop.
  const std::pair<int, std::string> cases[] = {
      {301, "GET /b "}, {302, "GET /b "}, {303, "GET /b "}, {307, "POST /b "}, {308, "POST /b "}};
  for (const auto& [code, line] : cases) {
    ScriptedPeer server(Chain("/b", code));
    WebResponse response =
        WebRequest({.url = server.Url("/a"), .method = HttpMethod::kPost, .postText = "k=v"});
    EXPECT_EQ(response.text, "final") << code;
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u) << code;
    EXPECT_EQ(requests[1].substr(0, line.size()), line) << code;
    bool keepsBody = code == 307 || code == 308;
    // A request without a body ends in CR LF CR LF, so "k=v" as its last three bytes means the
    // body was sent again. The size check guards the subtraction.
    EXPECT_EQ(requests[1].size() >= 3 && requests[1].substr(requests[1].size() - 3) == "k=v",
              keepsBody)
        << requests[1];
  }
}

TEST_F(WebRequestWire, CredentialsStayWithTheOriginHostWithTheAuthorityCookiesWithTheHost) {
  const WebRequestParams secrets{
      .sendCookies = "secret=1",
      .extraHeaders = "Authorization: Bearer token\r\nHost: first.example",
      .serverUser = "user",
      .serverPassword = "pass"};
  // Another host: nothing of the first request's secrets goes along.
  ScriptedPeer other(Script::Answer(kOk));
  ScriptedPeer first(Chain("http://localhost:" + std::to_string(other.Port()) + "/b"));
  WebRequestParams params = secrets;
  params.url = first.Url("/a");
  EXPECT_EQ(WebRequest(params).text, "ok");
  ASSERT_EQ(first.Requests().size(), 1u);
  ASSERT_EQ(other.Requests().size(), 1u);
  // Basic credentials go to the first host, the given Authorization line too (the library
  // keeps one of them when both are set).
  EXPECT_FALSE(LinesNamed(first.Requests()[0], "Authorization").empty()) << first.Requests()[0];
  EXPECT_EQ(LinesNamed(first.Requests()[0], "Cookie"),
            std::vector<std::string>{"Cookie: secret=1"});
  EXPECT_EQ(LinesNamed(first.Requests()[0], "Host"),
            std::vector<std::string>{"Host: first.example"});
  for (const char* secret :
       {"Authorization", "dXNlcjpwYXNz", "token", "secret=1", "first.example"}) {
    EXPECT_EQ(other.Requests()[0].find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(LinesNamed(other.Requests()[0], "Host"),
            std::vector<std::string>{"Host: localhost:" + std::to_string(other.Port())});

  // The same host on another port: the cookies stay, credentials and the Host line (it
  // names the port) go.
  ScriptedPeer samePort(Script::Answer(kOk));
  ScriptedPeer start(Chain(samePort.Url("/b")));
  params.url = start.Url("/a");
  EXPECT_EQ(WebRequest(params).text, "ok");
  ASSERT_EQ(samePort.Requests().size(), 1u);
  const std::string hop = samePort.Requests()[0];
  // The chain's own cookie of the first hop goes along in the same line.
  EXPECT_EQ(LinesNamed(hop, "Cookie"),
            std::vector<std::string>{test::library::HopCookieLine("secret=1", "hop=1")})
      << hop;
  EXPECT_EQ(LinesNamed(hop, "Host"), std::vector<std::string>{HostLine(samePort.Port())}) << hop;
  for (const char* secret : {"Authorization", "dXNlcjpwYXNz", "token", "first.example"}) {
    EXPECT_EQ(hop.find(secret), std::string::npos) << secret;
  }

  // A Host line naming the first authority goes to it only, the port included.
  ScriptedPeer second(Script::Answer(kOk));
  ScriptedPeer named(Chain(second.Url("/b")));
  EXPECT_EQ(WebRequest({.url = named.Url("/a"), .extraHeaders = HostLine(named.Port())}).text,
            "ok");
  ASSERT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(LinesNamed(second.Requests()[0], "Host"),
            std::vector<std::string>{HostLine(second.Port())})
      << second.Requests()[0];

  // The same origin: everything stays.
  ScriptedPeer same(Chain("/b"));
  WebRequest({.url = same.Url("/a"),
              .extraHeaders = "Host: first.example",
              .serverUser = "user",
              .serverPassword = "pass"});
  ASSERT_EQ(same.Requests().size(), 2u);
  for (const std::string& request : same.Requests()) {
    EXPECT_EQ(LinesNamed(request, "Authorization"),
              std::vector<std::string>{"Authorization: Basic dXNlcjpwYXNz"})
        << request;
    EXPECT_EQ(LinesNamed(request, "Host"), std::vector<std::string>{"Host: first.example"})
        << request;
  }
}

TEST_F(WebRequestWire, OneCookieLinePerRequest) {
  // The block's own two lines become one where the first stood, where the library joins
  // them.
  ScriptedPeer server(Script::Answer(kOk));
  WebRequest({.url = server.Url("/"),
              .extraHeaders = "Cookie: a=1\r\nX-Between: 1\r\nCookie: b=2",
              .completeHeaders = false});
  ASSERT_EQ(server.Requests().size(), 1u);
  // Where the lines are not joined, both must go out as given, with X-Between still between them.
  // Either way no value is lost.
  ExpectSent(server.Requests()[0], "GET / HTTP/1.1",
             test::library::kJoinsTheBlocksCookieLines
                 ? std::vector<std::string>{"Cookie: a=1; b=2", "X-Between: 1"}
                 : std::vector<std::string>{"Cookie: a=1", "X-Between: 1", "Cookie: b=2"},
             server.Port());

  // A hop after a cookie was set, given cookies both ways.
  for (const WebRequestParams& given :
       {WebRequestParams{.sendCookies = "s=1"},
        WebRequestParams{.sendCookies = "s=1", .extraHeaders = "Cookie: e=1"}}) {
    ScriptedPeer chain(Chain("/b"));
    WebRequestParams params = given;
    params.url = chain.Url("/a");
    EXPECT_EQ(WebRequest(params).text, "final");
    ASSERT_EQ(chain.Requests().size(), 2u);
    for (const std::string& request : chain.Requests()) {
      // This holds for the first request too. In the second variant sendCookies and extraHeaders
      // both bring a cookie, and still one line results.
      EXPECT_EQ(LinesNamed(request, "Cookie").size(), 1u) << request;
    }
    EXPECT_NE(chain.Requests()[1].find("hop=1"), std::string::npos) << chain.Requests()[1];
  }
}

TEST_F(WebRequestWire, TheAnnouncedLengthIsAlwaysTheBodys) {
  ScriptedPeer server(Script::Answer(kOk));
  WebRequest({.url = server.Url("/"),
              .method = HttpMethod::kPost,
              .postText = "abc",
              .extraHeaders = "Content-Length: 1",
              .completeHeaders = false});
  WebRequest({.url = server.Url("/"),
              .extraHeaders = "content-length: 5\r\nX-After: 1",
              .completeHeaders = false});
  WebRequest({.url = server.Url("/"),
              .extraHeaders = "Content-Length: 1",
              .completeHeaders = false,
              .postBytes = ToBytes("xyz")});
  // A body announced as chunks and sent whole would leave the server waiting for a size.
  WebResponse chunked = WebRequest({.url = server.Url("/"),
                                    .method = HttpMethod::kPost,
                                    .postText = "abc",
                                    .extraHeaders = "Transfer-Encoding: chunked\r\nX-After: 1",
                                    .timeoutSeconds = 5,
                                    .completeHeaders = false});
  EXPECT_EQ(chunked.text, "ok") << chunked.status.value_or("(none)");
  // Had the first request gone out as given, "bc" would open the second one.
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  ExpectSent(requests[0], "POST / HTTP/1.1", {}, server.Port(), 3, "abc");
  ExpectSent(requests[1], "GET / HTTP/1.1", {"X-After: 1"}, server.Port());
  ExpectSent(requests[2], "GET / HTTP/1.1", {}, server.Port(), 3, "xyz");
  ExpectSent(requests[3], "POST / HTTP/1.1", {"X-After: 1"}, server.Port(), 3, "abc");
}

// The body ends at the length the answer announces, whatever the server sends past it, and
// without waiting for the server to close: what libcurl delivers. The length counts the
// bytes as they come (encoded ones too); chunks and answers without a body ignore it.
TEST_F(WebRequestWire, TheBodyEndsAtItsAnnouncedLength) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::string answer;
    HttpMethod method;
    std::string body;
  };
  // Ten digits follow an announced length of 3, so a correct body is "012" and seven bytes are
  // left over.
  const std::string past = "\r\nContent-Length: 3\r\n\r\n0123456789";
  // The gzip label is only a label here: the digits come back undecoded, cut at three bytes. In
  // the chunked case the length of 3 is ignored and the whole chunk of five arrives. For 204 and
  // HEAD there is no body, whatever the length line says.
  const Case cases[] = {
      {"plain", "HTTP/1.1 200 OK" + past, HttpMethod::kGet, "012"},
      {"encoded", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip" + past, HttpMethod::kGet, "012"},
      {"HTTP/1.0", "HTTP/1.0 200 OK" + past, HttpMethod::kGet, "012"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nabcde\r\n0\r\n\r\n",
       HttpMethod::kGet, "abcde"},
      {"no content", "HTTP/1.1 204 No Content" + past, HttpMethod::kGet, ""},
      {"HEAD", "HTTP/1.1 200 OK" + past, HttpMethod::kHead, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps the connection open long after its answer.
    ScriptedPeer server(Script().Read().Send(c.answer).Stall(20s));
    const auto start = std::chrono::steady_clock::now();
    // The three times work together: the server stays silent for 20 seconds, the request gives up
    // after 15, and the check below allows less than 10. A transport that waited for the close or
    // for its timeout would therefore be noticed.
    WebResponse response =
        WebRequest({.url = server.Url("/"), .method = c.method, .timeoutSeconds = 15});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // "HTTP/1.1 " is nine characters, so the status is what lies between there and the first line
    // end: "200 OK" in the plain case, "204 No Content" in another.
    EXPECT_EQ(response.status, c.answer.substr(9, c.answer.find("\r\n") - 9));
    // An answer with an empty body still sets responseBytes, to zero bytes, in contrast to a
    // failed request, which leaves it unset.
    EXPECT_EQ(response.responseBytes, ToBytes(c.body));
    EXPECT_EQ(response.text, c.body);
  }

  // A redirect's bytes past its length are not the next answer, on the hop nor after it.
  ScriptedPeer chain(Script()
                         .Rule(" /a ", "HTTP/1.1 302 Found\r\nLocation: /b" + past)
                         .Rule(" /c ", "HTTP/1.1 200 OK" + past)
                         .Rule("", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal")
                         .Serve());
  // The seven digits after the 302's three bytes must not be read as the start of the answer to
  // /b.
  EXPECT_EQ(WebRequest({.url = chain.Url("/a"), .timeoutSeconds = 5}).text, "final");
  EXPECT_EQ(WebRequest({.url = chain.Url("/c"), .timeoutSeconds = 5}).text, "012");
  // The same check across separate calls: the leftovers of /c must not turn up in the next
  // request. Together the calls make four requests: /a with its hop to /b, then /c, then /b.
  EXPECT_EQ(WebRequest({.url = chain.Url("/b"), .timeoutSeconds = 5}).text, "final");
  EXPECT_EQ(chain.Requests().size(), 4u);
}

TEST_F(WebRequestWire, HalfCredentialsSendNothing) {
  ScriptedPeer server(Script::Answer(kOk));
  WebRequest({.url = server.Url("/"), .serverUser = "user"});
  WebRequest({.url = server.Url("/"), .serverPassword = "pass"});
  // Needed because the loop below would pass without a check if no request had been recorded.
  ASSERT_EQ(server.Requests().size(), 2u);
  for (const std::string& request : server.Requests()) {
    EXPECT_EQ(request.find("Authorization"), std::string::npos);
  }
}

TEST_F(WebRequestWire, RedirectLoopEndsAt712) {
  // The answer points back to the same path, so only the limit on redirects can end the chain.
  ScriptedPeer server(
      Script::Answer("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"));
  WebResponse response = WebRequest({.url = server.Url("/loop")});
  // Reaching the limit fails the request; the last 302 is not returned as a substitute, so text
  // and header block stay empty.
  EXPECT_EQ(response.status, FailureText(RequestFailure::kReceive));
  EXPECT_EQ(response.text, "");
  EXPECT_FALSE(response.responseHeaders);
  EXPECT_EQ(server.Requests().size(), 11u);  // the first request and ten redirects
}

TEST_F(WebRequestWire, RedirectToAnotherSchemeIsRefused) {
  for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    ScriptedPeer server(Script::Answer("HTTP/1.1 302 Found\r\nLocation: " + std::string(target) +
                                       "\r\nContent-Length: 0\r\n\r\n"));
    WebResponse response = WebRequest({.url = server.Url("/")});
    // A target that is neither http nor https ends the request as a receive failure, and no bytes
    // of the 302 are handed over.
    EXPECT_EQ(response.status, FailureText(RequestFailure::kReceive)) << target;
    EXPECT_EQ(response.text, "");
    EXPECT_FALSE(response.responseBytes);
    // Not followed, the same answer is plain data.
    WebResponse kept = WebRequest({.url = server.Url("/"), .noRedirect = true});
    EXPECT_EQ(kept.location, target);
  }
}

TEST_F(WebRequestWire, ProxyOfAnotherKindIsRefusedAt702) {
  ScriptedPeer server(Script::Answer(kOk));
  for (const char* proxy : {"socks5://127.0.0.1:1", "https://127.0.0.1:1"}) {
    WebResponse response = WebRequest({.url = server.Url("/"), .proxy = proxy});
    EXPECT_EQ(response.status, FailureText(RequestFailure::kSession)) << proxy;
  }
  // The proxy's scheme is enough to refuse it. Nothing is tried directly either, which would have
  // gone around the proxy the caller asked for.
  EXPECT_EQ(server.ConnectionCount(), 0);
}

// An IPv6 host is named in its brackets, the port after them. The scripted server stands
// in for a proxy, so no listener on ::1 is needed to see what the request names.
TEST_F(WebRequestWire, AnIPv6HostIsNamedInItsBrackets) {
  ScriptedPeer proxy(Script::Answer(kOk));
  const std::string via = "127.0.0.1:" + std::to_string(proxy.Port());
  EXPECT_EQ(WebRequest({.url = "http://[::1]:8080/v6", .proxy = via}).text, "ok");
  EXPECT_EQ(WebRequest({.url = "http://[::1]/v6", .proxy = via}).text, "ok");
  const std::vector<std::string> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET http://[::1]:8080/v6 HTTP/1.1");
  EXPECT_EQ(LinesNamed(requests[0], "Host"), std::vector<std::string>{"Host: [::1]:8080"})
      << requests[0];
  EXPECT_EQ(LinesNamed(requests[1], "Host"), std::vector<std::string>{"Host: [::1]"})
      << requests[1];
}

TEST_F(WebRequestWire, HttpProxyGetsTheAbsoluteUrlAndItsCredentials) {
  // The scripted server stands in for the proxy; tinyproxy is used in the peer tests. It
  // asks for credentials until it has them.
  ScriptedPeer proxy(Script()
                         .Rule("Proxy-Authorization: Basic cHU6cHA=\r\n", kOk)
                         .Rule("",
                               "HTTP/1.1 407 Proxy Authentication Required\r\n"
                               "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                               "Content-Length: 0\r\n\r\n")
                         .Serve());
  WebResponse response = WebRequest({.url = "http://origin.example:8080/p?q=1",
                                     .proxy = "127.0.0.1:" + std::to_string(proxy.Port()),
                                     .proxyUser = "pu",
                                     .proxyPassword = "pp"});
  EXPECT_EQ(response.text, "ok") << response.status.value_or("(none)");
  EXPECT_EQ(response.status, "200 OK");
  const std::vector<std::string> requests = proxy.Requests();
  ASSERT_FALSE(requests.empty());
  // A transport that waits for the 407 needs more than one request, so the count is fixed only for
  // one that sends the credentials at once.
  if (test::library::kSendsProxyCredentialsUnasked) {
    EXPECT_EQ(requests.size(), 1u);
  }
  for (const std::string& request : requests) {
    // The absolute URL is required on the repeated request as well, since each one is addressed to
    // the proxy.
    EXPECT_EQ(request.substr(0, request.find("\r\n")),
              "GET http://origin.example:8080/p?q=1 HTTP/1.1");
    EXPECT_TRUE(LinesNamed(request, "Proxy-Connection").empty()) << request;
  }
  // Only the last request is sure to carry the credentials, whichever way the transport works. The
  // list was asserted not to be empty, so back() is valid.
  EXPECT_EQ(LinesNamed(requests.back(), "Proxy-Authorization"),
            std::vector<std::string>{"Proxy-Authorization: Basic cHU6cHA="})
      << requests.back();
}

}  // namespace
}  // namespace xhs
