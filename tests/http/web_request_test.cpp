/*
 * Runs WebRequest against a scripted HTTP server and checks both directions: the exact bytes that
 * reached the server, and the response fields built from the answer it was told to give. A test
 * scripts the answer first, because the URL needs the server's port, then sends its requests one
 * after another and reads them back in that order. The request count is asserted before a recorded
 * request is indexed. Chain supplies the two-step redirect used by the tests on cookies,
 * credentials and method changes. Failures are expected as a text in the status field, so no test
 * waits for an exception.
 */
#include "http/web_request.hpp"

#include <gtest/gtest.h>

#include "http/failure_texts.hpp"
#include "http/transfer_fixture.hpp"

namespace xhs {
namespace {

using test::Answer;
using test::HostLine;
using test::ScriptedConnection;
using test::ScriptedServer;

using WebRequestWire = test::TransferTest;

// Content-Length has to match the two bytes of "ok". Several tests send more than one request to
// the same server, and a wrong length would shift where the next answer begins.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// The lines expected after Host unless completeHeaders is false. The tests compare whole requests
// as one string, so order, spacing and each CR LF count. Cache-Control is left out because a POST
// puts Content-Type in front of it.
const std::string kDefaultLines =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
    "Accept: text/html, application/xhtml+xml, */*\r\n"
    "Accept-Encoding: identity\r\n"
    "Accept-Language: zh-cn\r\n";

TEST_F(WebRequestWire, GetSendsTheHeaderBlockAndNothingElse) {
  ScriptedServer server(Answer(kOk));
  WebResponse response = WebRequest({.url = server.Url("/p?x=1")});
  EXPECT_EQ(response.text, "ok");
  EXPECT_EQ(response.status, "200 OK");
  ASSERT_EQ(server.Requests().size(), 1u);
  // Comparing the whole request, not searching in it, is what proves that nothing else goes out: a
  // GET without a body has no Content-Length, no Content-Type and no Cookie line.
  EXPECT_EQ(server.Requests()[0], "GET /p?x=1 HTTP/1.1\r\n" + HostLine(server) + kDefaultLines +
                                      "Cache-Control: no-cache\r\n\r\n");
}

TEST_F(WebRequestWire, PostSendsContentTypeCookieAndBody) {
  ScriptedServer server(Answer(kOk));
  WebRequest({.url = server.Url("/form"),
              .method = HttpMethod::kPost,
              .postText = "a=1&b=2",
              .sendCookies = "c=3"});
  ASSERT_EQ(server.Requests().size(), 1u);
  // The order is part of the check: Content-Type slips in before Cache-Control, the cookie follows
  // the block, and the length comes last. "a=1&b=2" is seven characters, hence Content-Length: 7.
  EXPECT_EQ(server.Requests()[0],
            "POST /form HTTP/1.1\r\n" + HostLine(server) + kDefaultLines +
                "Content-Type: application/x-www-form-urlencoded\r\nCache-Control: no-cache\r\n"
                "Cookie: c=3\r\nContent-Length: 7\r\n\r\na=1&b=2");
}

TEST_F(WebRequestWire, EmptyBlockSendsOnlyWhatHttpNeeds) {
  ScriptedServer server(Answer(kOk));
  WebRequest({.url = server.Url("/"), .completeHeaders = false});
  // No method is given, so the body travels with a GET. The bytes include a zero and 0xff, which
  // would be lost or changed if the body were handled as text on its way out.
  WebRequest(
      {.url = server.Url("/"), .completeHeaders = false, .postBytes = Bytes{'x', 0, 'y', 0xff}});
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0], "GET / HTTP/1.1\r\n" + HostLine(server) + "\r\n");
  // The explicit length 4 is needed on the expected side too: built from the literal alone, the
  // string would end at the zero byte and hold just "x".
  EXPECT_EQ(server.Requests()[1], "GET / HTTP/1.1\r\n" + HostLine(server) +
                                      "Content-Length: 4\r\n\r\n" + std::string("x\0y\xff", 4));
}

TEST_F(WebRequestWire, VerbTableOnTheWire) {
  // An empty body with a stated length suits the whole table, HEAD included, so one script can
  // serve the ten requests.
  ScriptedServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  // The numbers are cast to HttpMethod as they are. 8 and -1 lie outside the named verbs 0 to 7
  // and must fall back to GET.
  const std::pair<int, std::string> verbs[] = {
      {0, "GET / "},    {1, "POST / "},  {2, "HEAD / "},    {3, "PUT / "}, {4, "OPTIONS / "},
      {5, "DELETE / "}, {6, "TRACE / "}, {7, "CONNECT / "}, {8, "GET / "}, {-1, "GET / "},
  };
  for (const auto& [method, line] : verbs) {
    // The short timeout keeps a verb whose answer is awaited wrongly, such as a HEAD waiting for a
    // body, from holding up the run.
    WebResponse response = WebRequest(
        {.url = server.Url("/"), .method = static_cast<HttpMethod>(method), .timeoutSeconds = 5});
    EXPECT_EQ(response.status, "200 OK") << method;
  }
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(verbs));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The prefix contains the target as well as the verb, so CONNECT is checked to go out with the
    // plain path "/", like the other verbs, and not with a host and port.
    EXPECT_EQ(requests[i].substr(0, verbs[i].second.size()), verbs[i].second);
    // Without a body, POST (1) and PUT (3) still announce a length of zero; for the other verbs
    // the line has to be absent.
    bool bodyVerb = verbs[i].first == 1 || verbs[i].first == 3;
    EXPECT_EQ(requests[i].find("Content-Length: 0\r\n") != std::string::npos, bodyVerb)
        << requests[i];
  }
}

TEST_F(WebRequestWire, ObjectName) {
  ScriptedServer server(Answer(kOk));
  // Pairs of a URL and the request line it must produce. A query straight after the port is
  // dropped and the target becomes "/"; a fragment is cut off; dot segments stay as written. Code
  // page 936 bytes are turned into UTF-8 and then escaped, in path and query alike: D6 D0 becomes
  // %E4%B8%AD. Escapes already present, such as %2F, are neither decoded nor escaped again.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + std::to_string(server.Port()) + "?x=1", "GET / HTTP/1.1"},
      {server.Url("/p?x=1"), "GET /p?x=1 HTTP/1.1"},
      {server.Url("/p#frag"), "GET /p HTTP/1.1"},
      {server.Url("/a/../b/./c"), "GET /a/../b/./c HTTP/1.1"},
      {server.Url("/a b/\xd6\xd0?q=\xce\xc4"), "GET /a%20b/%E4%B8%AD?q=%E6%96%87 HTTP/1.1"},
      {server.Url("/%41%2F"), "GET /%41%2F HTTP/1.1"},
  };
  // The requests run one by one, so the recorded request at an index belongs to the case at the
  // same index below.
  for (const auto& [url, line] : cases) WebRequest({.url = url});
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].substr(0, requests[i].find("\r\n")), cases[i].second);
  }
}

TEST_F(WebRequestWire, CookieLineAndHeadersAsGiven) {
  ScriptedServer server(Answer(kOk));
  // completeHeaders switches off the default lines only; a cookie given through sendCookies still
  // gets its own line.
  WebRequest({.url = server.Url("/"), .sendCookies = "a=1", .completeHeaders = false});
  // With a cookie in both places, the one in extraHeaders wins: b=2 goes out and a=1 does not. The
  // lower-case name arrives as "Cookie".
  WebRequest({.url = server.Url("/"),
              .sendCookies = "a=1",
              .extraHeaders = "cookie: b=2",
              .completeHeaders = false});
  // Names are put into canonical case (x-empty becomes X-Empty) while values stay as given.
  // libcurl reads a custom header with nothing after its colon as a wish to leave that header out,
  // so an empty value needs special care to reach the wire. The given Host replaces the automatic
  // one and takes its place at the top, although it was written last.
  WebRequest({.url = server.Url("/"),
              .extraHeaders = "x-empty:\r\naccept: */*\r\nexpect: nothing\r\nHost: other.example",
              .completeHeaders = false});
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "GET / HTTP/1.1\r\n" + HostLine(server) + "Cookie: a=1\r\n\r\n");
  EXPECT_EQ(requests[1], "GET / HTTP/1.1\r\n" + HostLine(server) + "Cookie: b=2\r\n\r\n");
  EXPECT_EQ(requests[2],
            "GET / HTTP/1.1\r\nHost: other.example\r\nX-Empty:\r\nAccept: */*\r\nExpect: "
            "nothing\r\n\r\n");
}

TEST_F(WebRequestWire, LinesThatAreNoHeadersFailAt710) {
  ScriptedServer server(Answer(kOk));
  // Four ways to be no header: no colon, an empty name, a space inside the name, and a bare CR
  // inside the value. Normalising is off so that the lines are judged as they were written.
  for (const char* extra : {"not a header", ": no name", "bad name: x", "x: a\rb"}) {
    WebResponse response = WebRequest({.url = server.Url("/"),
                                       .extraHeaders = extra,
                                       .completeHeaders = false,
                                       .normalizeHeaders = false});
    EXPECT_EQ(response.status, FailureText(RequestFailure::kHeaders)) << extra;
    EXPECT_EQ(response.text, "");
  }
  // The lines are refused before a connection is opened, so the server never sees part of such a
  // request.
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST_F(WebRequestWire, NoRedirectAnswersThe302) {
  const std::string body = "<a href=\"http://note.example/n/1\">Temporary Redirect</a>";
  // The status line, Location, Content-Length and the closing empty line make four lines. With the
  // charset search and the way out they give the six events counted at the end.
  const std::string block =
      "HTTP/1.1 302 Found\r\nLocation: http://note.example/n/1\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ScriptedServer server(Answer(block + body));
  WebResponse response = WebRequest({.url = server.Url("/code"), .noRedirect = true});
  EXPECT_EQ(response.status, "302 Found");
  EXPECT_EQ(response.location, "http://note.example/n/1");
  // With noRedirect the 302 counts as an ordinary answer: its body, its header block and its
  // Location are all handed over, and the target is never contacted.
  EXPECT_EQ(response.text, body);
  EXPECT_EQ(response.responseHeaders, block);
  EXPECT_EQ(server.ConnectionCount(), 1);
  // Four header lines and the empty one, the charset search, and the way out.
  EXPECT_EQ(events_, 6);
}

TEST_F(WebRequestWire, ResponseBlockIsNormalisedToCrlf) {
  // The answer mixes bare LF with CR LF, even for the empty line that ends the block, so the end
  // of the headers has to be found either way.
  ScriptedServer server(
      Answer("HTTP/1.1 200 OK\nSet-Cookie: a=1; Path=/\nSet-Cookie: b=2\r\n"
             "set-cookie: c=3\nLOCATION: /x\nContent-Length: 2\n\nok"));
  WebResponse response = WebRequest({.url = server.Url("/")});
  EXPECT_EQ(response.responseHeaders,
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\nset-cookie: c=3\r\n"
            "LOCATION: /x\r\nContent-Length: 2\r\n\r\n");
  // Attributes after the semicolon are dropped, and the name is matched by case: the line spelled
  // "set-cookie" stays in the block but adds no cookie. Location is found in any case, as
  // "LOCATION" below shows.
  EXPECT_EQ(response.receivedCookies, "a=1; b=2");
  EXPECT_EQ(response.location, "/x");
  EXPECT_EQ(response.text, "ok");
}

TEST_F(WebRequestWire, HeaderBytesThatFormNoCharacterBecomeQuestionMarks) {
  // UTF-8 中 is E4 B8 AD: E4 B8 is a code page 936 pair, and AD alone would take the CR
  // that follows it. Latin-1 é (E9) likewise.
  struct Case {
    std::string lines;
    std::string block;  // the lines as responseHeaders gives them
    // nullopt stands for an answer without a Location line, which is distinct from an empty one.
    std::optional<Text> location;
    Text cookies;
  };
  // In the first case E4 B8 is kept as a pair; AD would start another pair, but CR cannot be its
  // second byte, so AD alone becomes "?" and the line break survives. In the last case "|" would
  // be a valid second byte, so 0x80 and 0xFF must be treated as single bytes to leave it standing.
  // The undefined pair A2 A0 becomes one "?", not two.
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
    ScriptedServer server(Answer("HTTP/1.1 200 OK\r\n" + c.lines + "Content-Length: 2\r\n\r\nok"));
    WebResponse response = WebRequest({.url = server.Url("/"), .noRedirect = true});
    EXPECT_EQ(response.responseHeaders,
              "HTTP/1.1 200 OK\r\n" + c.block + "Content-Length: 2\r\n\r\n")
        << c.lines;
    // Location and cookies are read from the repaired text, so they show the same "?" as the
    // block. A swallowed line break would have glued the next header onto their values.
    EXPECT_EQ(response.location, c.location) << c.lines;
    EXPECT_EQ(response.receivedCookies, c.cookies) << c.lines;
    EXPECT_EQ(response.status, "200 OK");
    EXPECT_EQ(response.text, "ok");
  }
}

TEST_F(WebRequestWire, CookiesMergeIntoSendCookies) {
  ScriptedServer server(
      Answer("HTTP/1.1 200 OK\r\nSet-Cookie: b=3; Path=/\r\nSet-Cookie: c=4\r\n"
             "Content-Length: 0\r\n\r\n"));
  WebResponse response = WebRequest({.url = server.Url("/"), .sendCookies = "a=1; b=2"});
  // Received cookies come first, then the sent ones whose names were not set anew: b=3 displaces
  // b=2 and a=1 is appended. The same merged list comes back in sendCookies, ready for a following
  // request.
  EXPECT_EQ(response.receivedCookies, "b=3; c=4; a=1");
  EXPECT_EQ(response.sendCookies, "b=3; c=4; a=1");
}

TEST_F(WebRequestWire, InterimAnswersAndTrailersAreNotPartOfTheBlock) {
  // Two header blocks and a trailer surround one body. The chunks of 3 and 2 bytes join to
  // "abcde", and the zero chunk ends the body before X-T arrives.
  ScriptedServer server(
      Answer("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n"
             "3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: late\r\n\r\n"));
  WebResponse response = WebRequest({.url = server.Url("/")});
  EXPECT_EQ(response.responseHeaders,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n");
  EXPECT_EQ(response.text, "abcde");
}

// Serves /a -> 302 /b -> 200, recording each request.
ScriptedServer::Script Chain(std::string firstLocation, int code = 302) {
  // The values are captured by copy because the script runs after Chain has returned and its
  // parameters are gone.
  return [firstLocation, code](ScriptedConnection& connection) {
    // One connection may carry several requests, so the loop goes on until ReadRequest returns an
    // empty string. Answering just once would leave a client that reuses the connection without
    // its second answer.
    for (std::string request; !(request = connection.ReadRequest()).empty();) {
      // The spaces on both sides tie the match to the request target: " /a " is found in "GET /a
      // HTTP/1.1" but not in a longer path.
      if (request.find(" /a ") != std::string::npos) {
        connection.Send("HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " +
                        firstLocation + "\r\nSet-Cookie: hop=1\r\nContent-Length: 5\r\n\r\nmoved");
      } else {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
      }
    }
  };
}

TEST_F(WebRequestWire, RedirectsAreFollowedAndOnlyTheFinalAnswerCounts) {
  ScriptedServer server(Chain("/b"));
  WebResponse response = WebRequest({.url = server.Url("/a"), .sendCookies = "s=1"});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "final");
  EXPECT_EQ(response.responseHeaders, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  EXPECT_FALSE(response.location);
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Sixteen characters cover "GET /b HTTP/1.1" and the CR after it, so a longer target would not
  // pass.
  EXPECT_EQ(requests[1].substr(0, 16), "GET /b HTTP/1.1\r");
  // The cookie handling stays on while sendCookies is given: the hop's cookie goes along,
  // in the one Cookie line with the block's.
  EXPECT_NE(requests[1].find("\r\nCookie: hop=1; s=1\r\n"), std::string::npos) << requests[1];
  // First and last occurrence being the same place means there is a single Cookie line.
  EXPECT_EQ(requests[1].find("Cookie:"), requests[1].rfind("Cookie:")) << requests[1];

  // Without sendCookies the cookie set by the first hop is not carried to the second.
  ScriptedServer plain(Chain("/b"));
  WebRequest({.url = plain.Url("/a")});
  ASSERT_EQ(plain.Requests().size(), 2u);
  EXPECT_EQ(plain.Requests()[1].find("hop=1"), std::string::npos) << plain.Requests()[1];
}

TEST_F(WebRequestWire, RedirectChangesPostToGetExceptFor307And308) {
  // 301, 302 and 303 turn the POST into a GET without a body; 307 and 308 repeat the method and
  // the body.
  const std::pair<int, std::string> cases[] = {
      {301, "GET /b "}, {302, "GET /b "}, {303, "GET /b "}, {307, "POST /b "}, {308, "POST /b "}};
  for (const auto& [code, line] : cases) {
    ScriptedServer server(Chain("/b", code));
    WebResponse response =
        WebRequest({.url = server.Url("/a"), .method = HttpMethod::kPost, .postText = "k=v"});
    EXPECT_EQ(response.text, "final") << code;
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u) << code;
    EXPECT_EQ(requests[1].substr(0, line.size()), line) << code;
    bool keepsBody = code == 307 || code == 308;
    // The last three bytes tell whether the body was repeated, since a request without one ends in
    // CR LF CR LF. The size is tested first because the subtraction would wrap on a shorter
    // request.
    EXPECT_EQ(requests[1].size() >= 3 && requests[1].substr(requests[1].size() - 3) == "k=v",
              keepsBody)
        << requests[1];
  }
}

TEST_F(WebRequestWire, CredentialsStayWithTheOriginCookiesAndHostWithTheHost) {
  // The URL is left out on purpose: the first two parts share these values and set their own
  // starting address on a copy.
  const WebRequestParams secrets{
      .sendCookies = "secret=1",
      .extraHeaders = "Authorization: Bearer token\r\nHost: first.example",
      .serverUser = "user",
      .serverPassword = "pass"};
  // Another host: nothing of the first request's secrets goes along.
  ScriptedServer other(Answer(kOk));
  // The target server must exist first, as its port is part of the Location. "localhost" counts as
  // another host than the one in first.Url: the name decides, not the machine behind it.
  ScriptedServer first(Chain("http://localhost:" + std::to_string(other.Port()) + "/b"));
  WebRequestParams params = secrets;
  params.url = first.Url("/a");
  EXPECT_EQ(WebRequest(params).text, "ok");
  ASSERT_EQ(first.Requests().size(), 1u);
  ASSERT_EQ(other.Requests().size(), 1u);
  // Basic credentials go to the first host, the given Authorization line too (curl
  // keeps the later one when both are set).
  EXPECT_NE(first.Requests()[0].find("Authorization: "), std::string::npos);
  EXPECT_NE(first.Requests()[0].find("\r\nCookie: secret=1\r\n"), std::string::npos);
  EXPECT_NE(first.Requests()[0].find("\r\nHost: first.example\r\n"), std::string::npos);
  // The third-to-last group of checks lists each secret by itself, so one leaking in a different
  // header is caught too.
  for (const char* secret :
       {"Authorization", "dXNlcjpwYXNz", "token", "secret=1", "first.example"}) {
    EXPECT_EQ(other.Requests()[0].find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(other.Requests()[0].find("\r\nHost: localhost:" + std::to_string(other.Port())),
            std::string::npos)
      << other.Requests()[0];

  // The same host on another port: the cookies and the Host line stay, credentials go.
  ScriptedServer samePort(Answer(kOk));
  ScriptedServer start(Chain(samePort.Url("/b")));
  // Only the address changes; cookies, headers and credentials are those of the first part, so the
  // different outcome comes from the redirect target alone.
  params.url = start.Url("/a");
  EXPECT_EQ(WebRequest(params).text, "ok");
  ASSERT_EQ(samePort.Requests().size(), 1u);
  const std::string hop = samePort.Requests()[0];
  // The chain's own cookie of the first hop goes along in the same line.
  EXPECT_NE(hop.find("\r\nCookie: hop=1; secret=1\r\n"), std::string::npos) << hop;
  EXPECT_NE(hop.find("\r\nHost: first.example\r\n"), std::string::npos) << hop;
  for (const char* secret : {"Authorization", "dXNlcjpwYXNz", "token"}) {
    EXPECT_EQ(hop.find(secret), std::string::npos) << secret;
  }

  // The same origin: everything stays.
  ScriptedServer same(Chain("/b"));
  WebRequest({.url = same.Url("/a"), .serverUser = "user", .serverPassword = "pass"});
  ASSERT_EQ(same.Requests().size(), 2u);
  for (const std::string& request : same.Requests()) {
    EXPECT_NE(request.find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos) << request;
  }
}

TEST_F(WebRequestWire, OneCookieLinePerRequest) {
  // The block's own two lines become one where the first stood.
  ScriptedServer server(Answer(kOk));
  // The joined line takes the position of the first, ahead of X-Between, and keeps the order of
  // the values: "a=1; b=2".
  WebRequest({.url = server.Url("/"),
              .extraHeaders = "Cookie: a=1\r\nX-Between: 1\r\nCookie: b=2",
              .completeHeaders = false});
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET / HTTP/1.1\r\n" + HostLine(server) + "Cookie: a=1; b=2\r\nX-Between: 1\r\n\r\n");

  // A hop after a cookie was set, given cookies both ways.
  for (const WebRequestParams& given :
       {WebRequestParams{.sendCookies = "s=1"},
        WebRequestParams{.sendCookies = "s=1", .extraHeaders = "Cookie: e=1"}}) {
    // Each variant gets its own chain, so the first recorded request is the start and the second
    // is the hop.
    ScriptedServer chain(Chain("/b"));
    WebRequestParams params = given;
    params.url = chain.Url("/a");
    EXPECT_EQ(WebRequest(params).text, "final");
    ASSERT_EQ(chain.Requests().size(), 2u);
    for (const std::string& request : chain.Requests()) {
      EXPECT_EQ(request.find("Cookie:"), request.rfind("Cookie:")) << request;
    }
    EXPECT_NE(chain.Requests()[1].find("hop=1"), std::string::npos) << chain.Requests()[1];
  }
}

TEST_F(WebRequestWire, TheAnnouncedLengthIsAlwaysTheBodys) {
  ScriptedServer server(Answer(kOk));
  // The given length of 1 contradicts the three-byte body and is replaced by 3.
  WebRequest({.url = server.Url("/"),
              .method = HttpMethod::kPost,
              .postText = "abc",
              .extraHeaders = "Content-Length: 1",
              .completeHeaders = false});
  // Without a body the given length is dropped altogether; sent as it stands, it would make the
  // server wait for five bytes that never come. The neighbouring X-After is untouched.
  WebRequest({.url = server.Url("/"),
              .extraHeaders = "content-length: 5\r\nX-After: 1",
              .completeHeaders = false});
  // Had the first request gone out as given, "bc" would open the second one.
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0],
            "POST / HTTP/1.1\r\n" + HostLine(server) + "Content-Length: 3\r\n\r\nabc");
  EXPECT_EQ(server.Requests()[1], "GET / HTTP/1.1\r\n" + HostLine(server) + "X-After: 1\r\n\r\n");
}

TEST_F(WebRequestWire, HalfCredentialsSendNothing) {
  ScriptedServer server(Answer(kOk));
  // Authorization needs both halves; a user without a password, or the reverse, is treated as no
  // credentials.
  WebRequest({.url = server.Url("/"), .serverUser = "user"});
  WebRequest({.url = server.Url("/"), .serverPassword = "pass"});
  for (const std::string& request : server.Requests()) {
    EXPECT_EQ(request.find("Authorization"), std::string::npos);
  }
}

TEST_F(WebRequestWire, RedirectLoopEndsAt712) {
  ScriptedServer server(
      Answer("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"));
  WebResponse response = WebRequest({.url = server.Url("/loop")});
  // Running out of redirects is a failure, not a 302 answer: nothing of the last hop is passed on,
  // neither body nor header block.
  EXPECT_EQ(response.status, FailureText(RequestFailure::kReceive));
  EXPECT_EQ(response.text, "");
  EXPECT_FALSE(response.responseHeaders);
  EXPECT_EQ(server.Requests().size(), 11u);  // the first request and ten redirects
}

TEST_F(WebRequestWire, RedirectToAnotherSchemeIsRefused) {
  for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    ScriptedServer server(Answer("HTTP/1.1 302 Found\r\nLocation: " + std::string(target) +
                                 "\r\nContent-Length: 0\r\n\r\n"));
    WebResponse response = WebRequest({.url = server.Url("/")});
    // The redirect fails the request as a whole, so the 302 that led there is not delivered in its
    // place.
    EXPECT_EQ(response.status, FailureText(RequestFailure::kReceive)) << target;
    EXPECT_EQ(response.text, "");
    EXPECT_FALSE(response.responseBytes);
    // Not followed, the same answer is plain data.
    WebResponse kept = WebRequest({.url = server.Url("/"), .noRedirect = true});
    EXPECT_EQ(kept.location, target);
  }
}

TEST_F(WebRequestWire, ProxyOfAnotherKindIsRefusedAt702) {
  ScriptedServer server(Answer(kOk));
  for (const char* proxy : {"socks5://127.0.0.1:1", "https://127.0.0.1:1"}) {
    WebResponse response = WebRequest({.url = server.Url("/"), .proxy = proxy});
    EXPECT_EQ(response.status, FailureText(RequestFailure::kSession)) << proxy;
  }
  // No connection also means no fallback: a proxy that cannot be used does not lead to a direct
  // request to the server.
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST_F(WebRequestWire, HttpProxyGetsTheAbsoluteUrl) {
  // The scripted server stands in for the proxy; tinyproxy is used in the peer tests.
  ScriptedServer proxy(Answer(kOk));
  // The proxy is given without a scheme and is taken as an HTTP proxy. origin.example need not
  // resolve, because the connection goes to the proxy alone.
  WebResponse response = WebRequest({.url = "http://origin.example:8080/p?q=1",
                                     .proxy = "127.0.0.1:" + std::to_string(proxy.Port()),
                                     .proxyUser = "pu",
                                     .proxyPassword = "pp"});
  EXPECT_EQ(response.text, "ok");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const std::string request = proxy.Requests()[0];
  EXPECT_EQ(request.substr(0, request.find("\r\n")),
            "GET http://origin.example:8080/p?q=1 HTTP/1.1");
  // There is just one request, so the proxy credentials went out at once, without waiting to be
  // asked.
  EXPECT_NE(request.find("Proxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Proxy-Connection"), std::string::npos) << request;
}

}  // namespace
}  // namespace xhs
