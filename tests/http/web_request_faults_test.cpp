// Connections that fail, stall or trickle, hostile answers, and the stages that only a
// double can make fail: one set of cases for the libcurl and the WinHttp transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "http/failing_transport.hpp"
#include "http/transfer_fixture.hpp"

namespace xhs {
namespace {

using namespace std::chrono_literals;
using test::ExpectEndedAt;
using test::kOk;
using test::Script;
using test::ScriptedPeer;

using WebRequestFaults = test::TransferTest;

std::chrono::steady_clock::duration Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

TEST_F(WebRequestFaults, RefusedConnectionAndUnknownHostFailAt711) {
  // A port free a moment ago on the peers' side, where nothing listens now.
  const int closed = test::PeerFreePort();
  ASSERT_GT(closed, 0);
  struct Case {
    std::string url;
    const char* cause;
  };
  for (const Case& c : {Case{"http://127.0.0.1:" + std::to_string(closed) + "/", "refused"},
                        Case{"http://no-such-host.invalid/", "name not resolved"}}) {
    SCOPED_TRACE(c.url);
    WebResponse response = WebRequest(
        {.url = c.url, .sendCookies = "a=1", .receivedCookies = "r=2", .timeoutSeconds = 5});
    ExpectEndedAt(response, RequestFailure::kSend);
    ASSERT_TRUE(response.failure) << "the failure's cause comes beside its text";
    EXPECT_EQ(FailureCauseName(response.failure->cause), c.cause) << response.failure->detail;
    EXPECT_EQ(response.sendCookies, "a=1");
    EXPECT_EQ(response.receivedCookies, "r=2");
  }
  EXPECT_EQ(events_, 2);  // once before each clean-up
}

TEST_F(WebRequestFaults, NoCompleteHeaderBlockFailsAt712) {
  struct Case {
    const char* name;
    Script script;
    bool cutShort;  // the connection ends inside the block
  };
  const Case cases[] = {
      {"closed without a byte", Script().Read(), false},
      {"closed inside the block", Script().Read().Send("HTTP/1.1 200 OK\r\nContent-Len"), true},
      {"reset inside the block", Script().Read().Send("HTTP/1.1 200 OK\r\n").Reset(), true},
      {"stalled before answering", Script().Read().Stall(10s), false},
      {"stalled inside the block", Script().Read().Send("HTTP/1.1 200 OK\r\nX: 1\r\n").Stall(10s),
       false},
  };
  for (const Case& c : cases) {
    // Wine 8's asynchronous WinHttp takes the lines before the end of the connection as
    // the whole block, and reading the body after it then faults inside WinHttpReadData
    // now and then; Windows answers ERROR_WINHTTP_INVALID_SERVER_RESPONSE.
    if (c.cutShort && test::UnderWine()) continue;
    ScriptedPeer server(c.script);
    auto start = std::chrono::steady_clock::now();
    WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 1});
    EXPECT_LT(Since(start), 5s) << c.name;
    ExpectEndedAt(response, RequestFailure::kReceive);
  }
}

TEST_F(WebRequestFaults, ATricklingBodyIsProgressNotAStall) {
  // One byte every 100 ms with a 1 s time-out: the body takes longer than the time-out in
  // all, but bytes never stop moving.
  ScriptedPeer server(Script()
                          .Read()
                          .Send("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n")
                          .SendSlowly("slowly, too.", 1, 100ms));
  WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 1});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "slowly, too.");
}

// The two requests of a share text against hosts that send one byte a second: the idle
// time-out never fires, the stall floor ends them.
TEST_F(WebRequestFaults, OneByteASecondEndsAsFailed) {
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: http://note.example/n\r\nContent-Length: 4\r\n\r\nnote";
  ScriptedPeer shortLink(Script().Read().SendSlowly(redirect, 1, 1s));
  WebResponse answer =
      test::RequestWithStallWindow(1s, {.url = shortLink.Url("/Code1"), .noRedirect = true});
  ExpectEndedAt(answer, RequestFailure::kReceive);
  EXPECT_EQ(shortLink.FinishedScripts(), 0);

  ScriptedPeer notePage(Script()
                            .Read()
                            .Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>")
                            .SendSlowly(std::string(94, 'x'), 1, 1s));
  WebResponse page =
      test::RequestWithStallWindow(1s, {.url = notePage.Url("/discovery/item/1"),
                                        .extraHeaders = "User-Agent: Mozilla/5.0 QQBrowser/12.5"});
  // A broken body: what arrived is kept, the status text replaces the read failure.
  EXPECT_EQ(page.status, "200 OK");
  ASSERT_TRUE(page.responseBytes);
  EXPECT_LT(page.responseBytes->size(), 100u);
  EXPECT_EQ(AsView(*page.responseBytes).substr(0, 6), "<html>");
  EXPECT_EQ(notePage.FinishedScripts(), 0);
}

// Under a floor of 1 KiB in the last 60 s a transfer ends even while bytes trickle in; the
// floor's window is shortened here to keep the test short.
TEST_F(WebRequestFaults, ATransferUnderTheStallFloorEnds) {
  ScriptedPeer server(Script()
                          .Read()
                          .Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n")
                          .SendSlowly(std::string(4000, 'x'), 10, 100ms));
  auto start = std::chrono::steady_clock::now();
  WebResponse response =
      test::RequestWithStallWindow(1500ms, {.url = server.Url("/"), .timeoutSeconds = 30});
  EXPECT_LT(Since(start), 10s);
  EXPECT_EQ(response.status, "200 OK");
  ASSERT_TRUE(response.responseBytes);
  EXPECT_LT(response.responseBytes->size(), 1000u);
}

TEST_F(WebRequestFaults, ASteadyAnswerAboveTheFloorIsNotCut) {
  const std::string body(8 * 1536, 'q');
  ScriptedPeer server(
      Script()
          .Read()
          .Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")
          .SendSlowly(body, 1536, 400ms));  // 1.5 KiB every 0.4 s, 3.2 s in all
  WebResponse response = test::RequestWithStallWindow(1s, {.url = server.Url("/")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, body);
}

// Only a picture has a limit on the whole transfer: a request that takes longer than the
// settings' limit, bytes moving all along, comes back whole.
TEST_F(WebRequestFaults, ARequestHasNoTimeLimit) {
  const std::string body(8 * 1536, 'q');
  ScriptedPeer server(
      Script()
          .Read()
          .Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")
          .SendSlowly(body, 1536, 400ms));  // 3.2 s in all
  PlatformTransport transport({.stallWindow = 1s, .timeLimit = 1s});
  WebResponse response = WebRequestOver(transport, {.url = server.Url("/")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, body);
}

TEST_F(WebRequestFaults, BrokenBodyKeepsWhatArrivedAndTheStatusText) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
  const std::pair<const char*, Script> cases[] = {
      {"closed before Content-Length", Script().Read().Send(head)},
      {"reset in the body", Script().Read().Send(head).Stall(200ms).Reset()},
      {"broken chunked body",
       Script().Read().Send(
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npartial\r\nZZ\r\n")},
      {"stalled in the body", Script().Read().Send(head).Stall(10s)},
  };
  for (const auto& [name, script] : cases) {
    ScriptedPeer server(script);
    auto start = std::chrono::steady_clock::now();
    WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 1});
    EXPECT_EQ(response.status, "200 OK") << name;
    EXPECT_EQ(response.responseBytes, ToBytes("partial")) << name;
    EXPECT_EQ(response.text, "partial") << name;
    EXPECT_LT(Since(start), 5s) << name;
  }
}

TEST_F(WebRequestFaults, ReadFailureStaysWhenTheBlockCannotBeRead) {
  ScriptedPeer server(
      Script().Read().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"));
  test::FailingTransport transport(std::nullopt);
  transport.FailHeaderQuery();
  WebResponse response = WebRequestOver(transport, {.url = server.Url("/")});
  EXPECT_EQ(response.status, FailureText(RequestFailure::kRead));
  EXPECT_EQ(response.text, "");
  EXPECT_FALSE(response.responseHeaders);
  EXPECT_FALSE(response.responseBytes);
}

TEST_F(WebRequestFaults, UnreadableBlockAfterAGoodBodyLeavesNoTrace) {
  ScriptedPeer server(Script::Answer(kOk));
  test::FailingTransport transport(std::nullopt);
  transport.FailHeaderQuery();
  WebResponse response = WebRequestOver(transport, {.url = server.Url("/")});
  EXPECT_FALSE(response.status);
  EXPECT_EQ(response.text, "");
  EXPECT_FALSE(response.responseBytes);
  EXPECT_EQ(events_, 1);
}

TEST_F(WebRequestFaults, UnsplittableUrlFailsAt701) {
  for (const char* url : {"", "example.com/p", "ftp://127.0.0.1/", "file:///etc/passwd"}) {
    ExpectEndedAt(WebRequest({.url = url}), RequestFailure::kUrl);
  }
  EXPECT_EQ(events_, 4);
}

struct StageCase {
  RequestFailure failure;
  CredentialTarget target;
  bool events;  // whether the pending events run before the clean-up
  const char* lastCall;
};

TEST_F(WebRequestFaults, EveryStageFailsWithItsTextAndReleasesEverything) {
  ScriptedPeer server(Script::Answer(kOk));
  const StageCase cases[] = {
      {RequestFailure::kPlatform, CredentialTarget::kServer, false, "CheckPlatform"},
      {RequestFailure::kSession, CredentialTarget::kServer, true, "OpenSession"},
      {RequestFailure::kTimeouts, CredentialTarget::kServer, true, "SetTimeouts"},
      {RequestFailure::kConnection, CredentialTarget::kServer, true, "Connect"},
      {RequestFailure::kRequest, CredentialTarget::kServer, true, "OpenRequest"},
      {RequestFailure::kCredentials, CredentialTarget::kServer, false, "SetServerCredentials"},
      {RequestFailure::kCredentials, CredentialTarget::kProxy, false, "SetProxyCredentials"},
      {RequestFailure::kCookieSwitch, CredentialTarget::kServer, false, "SetCookieHandling"},
      {RequestFailure::kRedirectSwitch, CredentialTarget::kServer, false, "DisableRedirects"},
      {RequestFailure::kHeaders, CredentialTarget::kServer, true, "AddRequestHeaders"},
  };
  const std::vector<std::string> order = {
      "CheckPlatform",    "OpenSession",          "SetTimeouts",         "Connect",
      "OpenRequest",      "SetServerCredentials", "SetProxyCredentials", "SetCookieHandling",
      "DisableRedirects", "AddRequestHeaders"};
  for (const StageCase& c : cases) {
    events_ = 0;
    test::FailingTransport transport(c.failure, c.target);
    WebResponse response = WebRequestOver(transport, {.url = server.Url("/"),
                                                      .sendCookies = "a=1",
                                                      .receivedCookies = "r=1",
                                                      .noRedirect = true,
                                                      .serverUser = "u",
                                                      .serverPassword = "p",
                                                      .proxyUser = "pu",
                                                      .proxyPassword = "pp"});
    ExpectEndedAt(response, c.failure);
    EXPECT_EQ(response.sendCookies, "a=1");
    EXPECT_EQ(response.receivedCookies, "r=1");
    EXPECT_EQ(events_, c.events ? 1 : 0) << c.lastCall;
    // The stages ran in order up to the failing one, and then only the clean-up.
    std::vector<std::string> expected(order.begin(),
                                      std::find(order.begin(), order.end(), c.lastCall) + 1);
    expected.push_back("Close");
    EXPECT_EQ(transport.Calls(), expected) << c.lastCall;
    EXPECT_EQ(PlatformTransport::OpenHandles(), 0) << c.lastCall;
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST_F(WebRequestFaults, WithoutFailuresTheDoubleIsTheRealTransport) {
  ScriptedPeer server(Script::Answer(kOk));
  test::FailingTransport transport(std::nullopt);
  WebResponse response = WebRequestOver(transport, {.url = server.Url("/")});
  EXPECT_EQ(response.text, "ok");
  EXPECT_EQ(transport.Calls(),
            (std::vector<std::string>{"CheckPlatform", "OpenSession", "SetTimeouts", "Connect",
                                      "OpenRequest", "SetCookieHandling", "AddRequestHeaders",
                                      "SendRequest", "ReceiveResponse", "ReadBody",
                                      "QueryRawHeaders", "Close"}));
}

// While a request waits on the window's thread, the responsiveness hook runs at least every
// 50 ms, and the pending-events hook only at its fixed points.
TEST_F(WebRequestFaults, AWaitingRequestKeepsTheWindowResponsive) {
  int responsive = 0;
  SetResponsivenessHook([&] { ++responsive; });
  ScriptedPeer server(Script().Read().Stall(600ms).Send(kOk));
  events_ = 0;
  WebResponse response = WebRequest({.url = server.Url("/")});
  SetResponsivenessHook({});
  EXPECT_EQ(response.text, "ok");
  EXPECT_GE(responsive, 6);
  EXPECT_EQ(events_, 3 + 2);  // each line of the block, the charset search, the way out
}

// Hostile answers: whatever happens must be an answer or a failure text, in time.
TEST_F(WebRequestFaults, HostileAnswersEndSanely) {
  std::string hugeBlock = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'x') + "\r\n\r\n";
  std::string manyLines = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 100000; ++i) manyLines += "X-" + std::to_string(i) + ": v\r\n";
  manyLines += "Content-Length: 2\r\n\r\nok";
  std::string mediumLines = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 2000; ++i) mediumLines += "X-" + std::to_string(i) + ": v\r\n";
  mediumLines += "Content-Length: 2\r\n\r\nok";
  struct TooBig {
    const char* name;
    std::string answer;
    bool wineTakesIt;
  };
  // Wine 8's WinHttp sets no limit on one header line, where Windows' refuses a block
  // beyond WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE (64 KiB unless set).
  const TooBig tooBig[] = {{"1 MiB header", hugeBlock, true}, {"100000 lines", manyLines, false}};
  for (const TooBig& c : tooBig) {
    SCOPED_TRACE(c.name);
    ScriptedPeer server(Script().Read().Send(c.answer));
    auto start = std::chrono::steady_clock::now();
    WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 2});
    EXPECT_LT(Since(start), 5s);
    if (c.wineTakesIt && test::UnderWine()) {
      EXPECT_EQ(response.status, "200 OK");
      continue;
    }
    // The library refuses header blocks beyond its limit; that is the server not answering.
    ExpectEndedAt(response, RequestFailure::kReceive);
  }

  events_ = 0;
  ScriptedPeer medium(Script::Answer(mediumLines));
  WebResponse many = WebRequest({.url = medium.Url("/")});
  EXPECT_EQ(many.text, "ok");
  EXPECT_EQ(events_, 2000 + 3 + 2);  // each line, the charset search, the way out

  // A status line without a reason phrase is taken; one too short to hold a status code
  // is no HTTP/1.x answer, which counts as the server not answering.
  ScriptedPeer noReason(Script::Answer("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok"));
  WebResponse taken = WebRequest({.url = noReason.Url("/"), .timeoutSeconds = 2});
  if (test::UnderWine()) {
    // Wine 8's WinHttp takes no status line without a reason phrase.
    ExpectEndedAt(taken, RequestFailure::kReceive);
  } else {
    EXPECT_EQ(taken.status, "200");
    EXPECT_EQ(taken.text, "ok");
  }
  ScriptedPeer tooShort(Script::Answer("HTTP/1.0 2\r\nContent-Length: 2\r\n\r\nok"));
  ExpectEndedAt(WebRequest({.url = tooShort.Url("/"), .timeoutSeconds = 2}),
                RequestFailure::kReceive);
}

TEST_F(WebRequestFaults, OddCookiesZeroBytesAndBogusCharsets) {
  const std::string body("<meta charset=no-such-set>a\0b\xff\0", 31);
  ScriptedPeer server(
      Script::Answer("HTTP/1.1 200 OK\r\nSet-Cookie: bare\r\nSet-Cookie: \r\n"
                     "Set-Cookie: ;;;\r\nSet-Cookie: x=1\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body));
  WebResponse response = WebRequest({.url = server.Url("/")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.receivedCookies, "bare; ; ; x=1");
  EXPECT_EQ(response.text, "<meta charset=no-such-set>a");
  EXPECT_EQ(response.responseBytes, ToBytes(body));
}

}  // namespace
}  // namespace xhs
