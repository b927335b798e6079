#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "http/failing_transport.hpp"
#include "http/failure_texts.hpp"
#include "http/transfer_fixture.hpp"
#include "http/web_request.hpp"
#include "platform/platform_transport.hpp"
#include "support/loopback.hpp"

namespace xhs {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::ScriptedConnection;
using test::ScriptedServer;

using WebRequestFaults = test::TransferTest;

// Failures 700 to 712 leave only the status; the cookie strings keep what came in.
void ExpectEndedAt(const WebResponse& response, RequestFailure failure) {
  EXPECT_EQ(response.status, FailureText(failure));
  EXPECT_EQ(response.text, "");
  EXPECT_FALSE(response.responseHeaders);
  EXPECT_FALSE(response.location);
  EXPECT_FALSE(response.responseBytes);
}

TEST_F(WebRequestFaults, RefusedConnectionAndUnknownHostFailAt711) {
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/",
        std::string("http://no-such-host.invalid/")}) {
    WebResponse response = WebRequest(
        {.url = url, .sendCookies = "a=1", .receivedCookies = "r=2", .timeoutSeconds = 5});
    ExpectEndedAt(response, RequestFailure::kSend);
    EXPECT_EQ(response.sendCookies, "a=1");
    EXPECT_EQ(response.receivedCookies, "r=2");
  }
  EXPECT_EQ(events_, 2);  // once before each clean-up
}

TEST_F(WebRequestFaults, NoCompleteHeaderBlockFailsAt712) {
  const std::pair<const char*, ScriptedServer::Script> cases[] = {
      {"closed without a byte", [](ScriptedConnection& c) { c.ReadRequest(); }},
      {"closed inside the block",
       [](ScriptedConnection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\nContent-Len");
       }},
      {"reset inside the block",
       [](ScriptedConnection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\n");
         c.Reset();
       }},
      {"stalled before answering",
       [](ScriptedConnection& c) {
         c.ReadRequest();
         c.Stall(10s);
       }},
      {"stalled inside the block",
       [](ScriptedConnection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\nX: 1\r\n");
         c.Stall(10s);
       }},
  };
  for (const auto& [name, script] : cases) {
    ScriptedServer server(script);
    auto start = std::chrono::steady_clock::now();
    WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 1});
    ExpectEndedAt(response, RequestFailure::kReceive);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << name;
  }
}

TEST_F(WebRequestFaults, ATricklingHeaderBlockIsProgressNotAStall) {
  // One byte every 100 ms, with a 1 s time-out: the block takes longer than the time-out
  // in all, but bytes never stop moving.
  ScriptedServer server([](ScriptedConnection& c) {
    c.ReadRequest();
    c.SendSlowly("HTTP/1.1 200 OK, slowly\r\nContent-Length: 2\r\n\r\nok", 1, 100ms);
  });
  WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 1});
  EXPECT_EQ(response.status, "200 OK, slowly");
  EXPECT_EQ(response.text, "ok");
}

// WebRequest with the stall floor's window shortened to a second.
WebResponse ShortStallWindowRequest(const WebRequestParams& params) {
  PlatformTransport transport({.stallWindow = 1s});
  return WebRequestOver(transport, params);
}

// The two requests of a share text against hosts that send one byte a second: the idle
// time-out never fires, the stall floor ends them.
TEST_F(WebRequestFaults, OneByteASecondEndsAsFailed) {
  std::atomic<bool> finished{false};
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: http://note.example/n\r\nContent-Length: 4\r\n\r\nnote";
  ScriptedServer shortLink([&](ScriptedConnection& c) {
    c.ReadRequest();
    c.SendSlowly(redirect, 1, 1s);
    finished = true;
  });
  WebResponse answer =
      ShortStallWindowRequest({.url = shortLink.Url("/Code1"), .noRedirect = true});
  ExpectEndedAt(answer, RequestFailure::kReceive);
  EXPECT_FALSE(finished);

  ScriptedServer notePage([&](ScriptedConnection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>");
    c.SendSlowly(std::string(94, 'x'), 1, 1s);
    finished = true;
  });
  WebResponse page =
      ShortStallWindowRequest({.url = notePage.Url("/discovery/item/1"),
                               .extraHeaders = "User-Agent: Mozilla/5.0 QQBrowser/12.5"});
  // A broken body: what arrived is kept, the status text replaces the read failure.
  EXPECT_EQ(page.status, "200 OK");
  ASSERT_TRUE(page.responseBytes);
  EXPECT_LT(page.responseBytes->size(), 100u);
  EXPECT_EQ(AsView(*page.responseBytes).substr(0, 6), "<html>");
  EXPECT_FALSE(finished);
}

TEST_F(WebRequestFaults, ASteadyAnswerAboveTheFloorIsNotCut) {
  const std::string body(8 * 1536, 'q');
  ScriptedServer server([&](ScriptedConnection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    c.SendSlowly(body, 1536, 400ms);  // 1.5 KiB every 0.4 s, 3.2 s in all
  });
  WebResponse response = ShortStallWindowRequest({.url = server.Url("/")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, body);
}

TEST_F(WebRequestFaults, BrokenBodyKeepsWhatArrivedAndTheStatusText) {
  const std::pair<const char*, ScriptedServer::Script> cases[] = {
      {"closed before Content-Length",
       [](ScriptedConnection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
       }},
      {"reset in the body",
       [](ScriptedConnection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
         c.Stall(200ms);
         c.Reset();
       }},
      {"broken chunked body",
       [](ScriptedConnection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npartial\r\nZZ\r\n");
       }},
      {"stalled in the body",
       [](ScriptedConnection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
         c.Stall(10s);
       }},
  };
  for (const auto& [name, script] : cases) {
    ScriptedServer server(script);
    auto start = std::chrono::steady_clock::now();
    WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 1});
    EXPECT_EQ(response.status, "200 OK") << name;
    EXPECT_EQ(response.responseBytes, ToBytes("partial")) << name;
    EXPECT_EQ(response.text, "partial") << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << name;
  }
}

TEST_F(WebRequestFaults, ReadFailureStaysWhenTheBlockCannotBeRead) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
  });
  test::FailingTransport transport(std::nullopt);
  transport.FailHeaderQuery();
  WebResponse response = WebRequestOver(transport, {.url = server.Url("/")});
  EXPECT_EQ(response.status, FailureText(RequestFailure::kRead));
  EXPECT_EQ(response.text, "");
  EXPECT_FALSE(response.responseHeaders);
  EXPECT_FALSE(response.responseBytes);
}

TEST_F(WebRequestFaults, UnreadableBlockAfterAGoodBodyLeavesNoTrace) {
  ScriptedServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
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
  ScriptedServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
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
  ScriptedServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  test::FailingTransport transport(std::nullopt);
  WebResponse response = WebRequestOver(transport, {.url = server.Url("/")});
  EXPECT_EQ(response.text, "ok");
  EXPECT_EQ(transport.Calls(),
            (std::vector<std::string>{"CheckPlatform", "OpenSession", "SetTimeouts", "Connect",
                                      "OpenRequest", "SetCookieHandling", "AddRequestHeaders",
                                      "SendRequest", "ReceiveResponse", "ReadBody",
                                      "QueryRawHeaders", "Close"}));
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
  const std::pair<std::string, std::string> tooBig[] = {{"1 MiB header", hugeBlock},
                                                        {"100000 lines", manyLines}};
  for (const auto& [name, answer] : tooBig) {
    ScriptedServer server([response = answer](ScriptedConnection& c) {
      c.ReadRequest();
      c.Send(response);
    });
    auto start = std::chrono::steady_clock::now();
    WebResponse response = WebRequest({.url = server.Url("/"), .timeoutSeconds = 2});
    // libcurl refuses header blocks beyond its limit; that is the server not answering.
    ExpectEndedAt(response, RequestFailure::kReceive);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << name;
  }

  events_ = 0;
  ScriptedServer medium(Answer(mediumLines));
  WebResponse many = WebRequest({.url = medium.Url("/")});
  EXPECT_EQ(many.text, "ok");
  EXPECT_EQ(events_, 2000 + 3 + 2);  // each line, the charset search, the way out

  // A status line without a reason phrase is taken; one too short to hold a status code
  // is no HTTP/1.x answer for libcurl, which counts as the server not answering.
  ScriptedServer noReason(Answer("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok"));
  WebResponse taken = WebRequest({.url = noReason.Url("/"), .timeoutSeconds = 2});
  EXPECT_EQ(taken.status, "200");
  EXPECT_EQ(taken.text, "ok");
  ScriptedServer tooShort(Answer("HTTP/1.0 2\r\nContent-Length: 2\r\n\r\nok"));
  ExpectEndedAt(WebRequest({.url = tooShort.Url("/"), .timeoutSeconds = 2}),
                RequestFailure::kReceive);
}

TEST_F(WebRequestFaults, OddCookiesZeroBytesAndBogusCharsets) {
  const std::string body("<meta charset=no-such-set>a\0b\xff\0", 31);
  ScriptedServer server(
      Answer("HTTP/1.1 200 OK\r\nSet-Cookie: bare\r\nSet-Cookie: \r\n"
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
