// WebRequest against real peers, nginx and tinyproxy, over http and https: one set of
// cases for the libcurl and the WinHttp transport.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/transfer_fixture.hpp"
#include "platform/fetch.hpp"
#include "platform/transfer_policy.hpp"
#include "support/iconv_tool.hpp"
#include "support/test_files.hpp"

namespace xhs {
namespace {

using test::NginxPeer;
using test::PeerShell;
using test::PeerWriteFile;
using test::TinyProxyPeer;
using test::library::TestAuthority;

const std::string kUtf8Page =
    "<html><head><meta charset=\"utf-8\"></head><body>小红书笔记</body></html>";

// A self-signed certificate for 127.0.0.1 and localhost, made on the peers' side in the
// folder: <name>.pem (also the authority to trust) and <name>-key.pem.
bool MakeCertificate(const std::string& folder, const std::string& name) {
  return PeerShell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
      " -keyout '" +
      folder + "/" + name + "-key.pem' -out '" + folder + "/" + name + ".pem' >/dev/null 2>&1");
}

// nginx over plain http and, in a second instance, https with a certificate of the test's
// own that only the test's requests trust; a third serves another certificate, which
// nobody trusts. All serve the same folder.
class WebRequestPeers : public test::TransferTest {
 protected:
  static void SetUpTestSuite() {
    if (!test::LinuxPeersAvailable()) return;
    root_ = new std::string(test::PeerFolder());
    const std::string& root = *root_;
    PeerWriteFile(root + "/utf8.html", kUtf8Page);
    PeerWriteFile(root + "/note.html", "note page");
    PeerShell("mkdir '" + root + "/private'");
    PeerWriteFile(root + "/private/page.html", "members only");
    PeerShell("printf 'user:%s\\n' \"$(openssl passwd -apr1 secret)\" > '" + root + "/htpasswd'");
    const bool certificates = MakeCertificate(root, "cert") && MakeCertificate(root, "other");
    // Trusted before the first https request: Wine's chain engine reads the root store
    // once, when a process first checks a certificate.
    if (certificates) authority_ = new TestAuthority(root + "/cert.pem");

    // The TLS port is picked before nginx binds it; another process may take it first.
    // Free a moment ago, and nothing listens there after.
    closedPort_ = test::PeerFreePort();
    for (int attempt = 0; attempt < 3; ++attempt) {
      tlsPort_ = test::PeerFreePort();
      const std::string tls = "https://localhost:" + std::to_string(tlsPort_);
      plain_ = new NginxPeer(
          root,
          "location = /short { error_page 302 /redirect_body.html; return 302 $target; }\n"
          "set $target http://127.0.0.1:$server_port/note.html;\n"
          "location = /redirect_body.html { internal; default_type text/html; }\n"
          "location = /c1 { return 302 /c2; }\n"
          "location = /c2 { return 301 /c3; }\n"
          "location = /c3 { return 302 /utf8.html; }\n"
          "location = /loop { return 302 /loop; }\n"
          "location = /to-unknown-host { return 302 http://no-such-host.invalid/n; }\n"
          "location = /to-closed { return 302 " +
              Closed("/n") + "; }\n" + "location = /to-secure { return 302 " + tls +
              "/note.html; }\n" + "location /private/ { auth_basic xhs; auth_basic_user_file " +
              root + "/htpasswd; }\n");
      PeerWriteFile(root + "/redirect_body.html",
                    "<a href=\"" + plain_->Url("/note.html") + "\">Temporary Redirect</a>");
      if (!certificates) break;
      secure_ = new NginxPeer(
          root, "listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl;\n" + "ssl_certificate " +
                    root + "/cert.pem;\n" + "ssl_certificate_key " + root + "/cert-key.pem;\n" +
                    "location = /to-plain { return 302 " + plain_->Url("/note.html") + "; }\n");
      if (secure_->Running()) break;
      delete secure_;
      delete plain_;
      secure_ = nullptr;
      plain_ = nullptr;
    }
    for (int attempt = 0; certificates && attempt < 3; ++attempt) {
      untrustedPort_ = test::PeerFreePort();
      untrusted_ = new NginxPeer(
          root, "listen 127.0.0.1:" + std::to_string(untrustedPort_) + " ssl;\nssl_certificate " +
                    root + "/other.pem;\nssl_certificate_key " + root + "/other-key.pem;\n");
      if (untrusted_->Running()) break;
      delete untrusted_;
      untrusted_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete untrusted_;
    delete secure_;
    delete plain_;
    delete authority_;
    delete root_;
    untrusted_ = nullptr;
    secure_ = nullptr;
    plain_ = nullptr;
    authority_ = nullptr;
    root_ = nullptr;
  }
  void SetUp() override {
    TransferTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(plain_ && plain_->Running());
  }

  // By name: Wine's WinHttp matches the certificate's DNS names only, not its address.
  static std::string Secure(std::string_view path) {
    return "https://localhost:" + std::to_string(tlsPort_) + std::string(path);
  }
  // nginx by name, for requests through a proxy on 127.0.0.1: Wine's WinHttp takes a
  // server of the proxy's host name for the proxy itself and sends it no absolute URL.
  static std::string ByName(std::string_view path) {
    return "http://localhost:" + std::to_string(plain_->Port()) + std::string(path);
  }
  static bool Trusted() { return authority_ && authority_->Trusted(); }
  // WebRequest trusting the test's certificate.
  static WebResponse TrustingRequest(const WebRequestParams& params) {
    return authority_->Request(params);
  }

  static inline std::string* root_ = nullptr;
  static inline TestAuthority* authority_ = nullptr;
  static inline NginxPeer* untrusted_ = nullptr;
  static inline int untrustedPort_ = 0;
  static inline NginxPeer* plain_ = nullptr;
  static inline NginxPeer* secure_ = nullptr;
  static inline int tlsPort_ = 0;
  static inline int closedPort_ = 0;
  static std::string Closed(std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(closedPort_) + std::string(path);
  }
};

TEST_F(WebRequestPeers, PageDeclaringUtf8ComesBackInCodePage936) {
  WebResponse response = WebRequest({.url = plain_->Url("/utf8.html")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, test::IconvCli(kUtf8Page, "UTF-8", "CP936"));
  EXPECT_EQ(response.responseBytes, ToBytes(kUtf8Page));
  ASSERT_TRUE(response.responseHeaders);
  EXPECT_EQ(response.responseHeaders->substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(response.responseHeaders->substr(response.responseHeaders->size() - 4), "\r\n\r\n");
}

TEST_F(WebRequestPeers, ShortLinkAnswerWithoutFollowing) {
  WebResponse response = WebRequest({.url = plain_->Url("/short"), .noRedirect = true});
  EXPECT_EQ(response.status, "302 Moved Temporarily");
  EXPECT_EQ(response.location, plain_->Url("/note.html"));
  EXPECT_EQ(response.text, "<a href=\"" + plain_->Url("/note.html") + "\">Temporary Redirect</a>");

  WebResponse followed = WebRequest({.url = plain_->Url("/short")});
  EXPECT_EQ(followed.status, "200 OK");
  EXPECT_EQ(followed.text, "note page");
  EXPECT_FALSE(followed.location);
}

TEST_F(WebRequestPeers, RedirectChainEndsAtTheFinalAnswer) {
  WebResponse response = WebRequest({.url = plain_->Url("/c1")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, test::IconvCli(kUtf8Page, "UTF-8", "CP936"));
  // The block is the last answer's alone: one status line, no Location of the hops.
  ASSERT_TRUE(response.responseHeaders);
  EXPECT_EQ(response.responseHeaders->substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(response.responseHeaders->find("HTTP/", 1), std::string::npos)
      << *response.responseHeaders;
  EXPECT_EQ(response.responseHeaders->find("Location"), std::string::npos)
      << *response.responseHeaders;
  EXPECT_EQ(WebRequest({.url = plain_->Url("/c1"), .noRedirect = true}).location,
            plain_->Url("/c2"));
}

// Every address a request was sent to, however it ended; the failure holds them too.
TEST_F(WebRequestPeers, TheHopsNameEveryAddressAskedForInOrder) {
  using Hops = std::vector<std::string>;
  struct Case {
    const char* name;
    WebRequestParams params;
    Hops hops;
    const char* cause;  // the failure's, nullptr for a whole answer
  };
  const std::string c1 = plain_->Url("/c1");
  const Hops loop(kMaxRequestRedirects + 1, plain_->Url("/loop"));
  const Case cases[] = {
      {"no redirect", {.url = plain_->Url("/note.html")}, {plain_->Url("/note.html")}, nullptr},
      {"a chain followed",
       {.url = c1},
       {c1, plain_->Url("/c2"), plain_->Url("/c3"), plain_->Url("/utf8.html")},
       nullptr},
      {"a redirect not followed", {.url = c1, .noRedirect = true}, {c1}, nullptr},
      {"refused at once", {.url = Closed("/")}, {Closed("/")}, "refused"},
      {"refused after a redirect",
       {.url = plain_->Url("/to-closed")},
       {plain_->Url("/to-closed"), Closed("/n")},
       "refused"},
      {"an unknown host after a redirect",
       {.url = plain_->Url("/to-unknown-host"), .timeoutSeconds = 5},
       {plain_->Url("/to-unknown-host"), "http://no-such-host.invalid/n"},
       "name not resolved"},
      {"one redirect too many", {.url = plain_->Url("/loop")}, loop, "too many redirects"},
      {"no address at all", {.url = "http://"}, {}, "bad address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebResponse response = WebRequest(c.params);
    EXPECT_EQ(response.hops, c.hops);
    if (!c.cause) {
      EXPECT_FALSE(response.failure) << response.failure->detail;
      continue;
    }
    ASSERT_TRUE(response.failure);
    EXPECT_EQ(FailureCauseName(response.failure->cause), c.cause) << response.failure->detail;
    EXPECT_EQ(response.failure->hops, c.hops);
  }
  EXPECT_EQ(WebRequest({.url = c1, .noRedirect = true}).location, plain_->Url("/c2"));

  // A download's failure tells the same.
  Result<Bytes> fetched = FetchCompleteBody(plain_->Url("/to-closed"));
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.failure().hops, (Hops{plain_->Url("/to-closed"), Closed("/n")}));
}

TEST_F(WebRequestPeers, BasicAuthentication) {
  const std::string url = plain_->Url("/private/page.html");
  WebResponse granted = WebRequest({.url = url, .serverUser = "user", .serverPassword = "secret"});
  EXPECT_EQ(granted.status, "200 OK");
  EXPECT_EQ(granted.text, "members only");
  EXPECT_EQ(WebRequest({.url = url, .serverUser = "user", .serverPassword = "wrong"}).status,
            "401 Unauthorized");
  EXPECT_EQ(WebRequest({.url = url, .serverUser = "user"}).status, "401 Unauthorized");
  EXPECT_EQ(WebRequest({.url = url}).status, "401 Unauthorized");
}

TEST_F(WebRequestPeers, LargeBodyArrivesWhole) {
  std::string chunk;
  for (int i = 0; chunk.size() < (1u << 20); ++i) chunk += "line " + std::to_string(i) + "\n";
  chunk.resize(1u << 20);
  std::string expected;
  expected.reserve(64u << 20);
  for (int i = 0; i < 64; ++i) expected += chunk;
  // Written once and repeated on the peers' side, so that it does not cross to them whole.
  const std::string big = *root_ + "/big.bin";
  PeerWriteFile(big + ".1", chunk);
  ASSERT_TRUE(PeerShell("for i in $(seq 64); do cat '" + big + ".1'; done > '" + big + "'"));
  WebResponse response = WebRequest({.url = plain_->Url("/big.bin")});
  PeerShell("rm -f '" + big + "' '" + big + ".1'");
  EXPECT_EQ(response.status, "200 OK");
  ASSERT_TRUE(response.responseBytes);
  ASSERT_EQ(response.responseBytes->size(), expected.size());
  EXPECT_TRUE(AsView(*response.responseBytes) == expected);
  EXPECT_EQ(response.text.size(), expected.size());
}

TEST_F(WebRequestPeers, HttpThroughTinyproxy) {
  TinyProxyPeer proxy(*root_);
  ASSERT_TRUE(proxy.Running());
  WebResponse response = WebRequest({.url = ByName("/note.html"), .proxy = proxy.Address()});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "note page");
  ASSERT_TRUE(response.responseHeaders);
  // tinyproxy marks what it relayed.
  EXPECT_NE(response.responseHeaders->find("(tinyproxy/"), std::string::npos)
      << *response.responseHeaders;
}

TEST_F(WebRequestPeers, TinyproxyWithBasicAuth) {
  TinyProxyPeer proxy(*root_, "puser psecret");
  ASSERT_TRUE(proxy.Running());
  const std::string url = ByName("/note.html");
  EXPECT_EQ(WebRequest({.url = url, .proxy = proxy.Address()}).status->substr(0, 3), "407");
  EXPECT_EQ(
      WebRequest({.url = url, .proxy = proxy.Address(), .proxyUser = "puser"}).status->substr(0, 3),
      "407");
  WebResponse granted = WebRequest(
      {.url = url, .proxy = proxy.Address(), .proxyUser = "puser", .proxyPassword = "psecret"});
  EXPECT_EQ(granted.status, "200 OK");
  EXPECT_EQ(granted.text, "note page");
}

TEST_F(WebRequestPeers, HttpsChecksTheCertificate) {
  ASSERT_TRUE(secure_ && secure_->Running() && untrusted_ && untrusted_->Running());
  ASSERT_TRUE(Trusted());
  // Nobody knows the other certificate: the connection is refused.
  WebResponse untrusted =
      TrustingRequest({.url = "https://localhost:" + std::to_string(untrustedPort_) + "/note.html",
                       .timeoutSeconds = 5});
  EXPECT_EQ(untrusted.status, FailureText(RequestFailure::kSend));
  ASSERT_TRUE(untrusted.failure);
  EXPECT_EQ(FailureCauseName(untrusted.failure->cause), "tls") << untrusted.failure->detail;
  if (!TestAuthority::kProcessWide) {
    // Nor does the system know the test's own, outside the requests told to trust it.
    WebResponse plain = WebRequest({.url = Secure("/note.html"), .timeoutSeconds = 5});
    EXPECT_EQ(plain.status, FailureText(RequestFailure::kSend));
  }

  WebResponse trusted = TrustingRequest({.url = Secure("/note.html")});
  EXPECT_EQ(trusted.status, "200 OK");
  EXPECT_EQ(trusted.text, "note page");
  EXPECT_FALSE(trusted.failure) << "a whole answer is no failure";
}

// An IPv6 literal is connected to, and named in its brackets on the wire.
TEST_F(WebRequestPeers, AnIPv6AddressIsReachedAndNamedInBrackets) {
  std::unique_ptr<NginxPeer> server;
  int port = 0;
  for (int attempt = 0; attempt < 3 && !(server && server->Running()); ++attempt) {
    port = test::PeerFreePort();
    server =
        std::make_unique<NginxPeer>(*root_, "listen [::1]:" + std::to_string(port) +
                                                ";\nlocation = /host { return 200 $http_host; }\n");
  }
  ASSERT_TRUE(server->Running());
  const std::string authority = "[::1]:" + std::to_string(port);
  WebResponse response = WebRequest({.url = "http://" + authority + "/host"});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, authority);
  EXPECT_EQ(WebRequest({.url = "http://" + authority + "/note.html"}).text, "note page");
}

// https speaks TLS 1.2 or 1.3, whichever the server has, and nothing older: a server of
// TLS 1.1 alone is refused (Wine's WinHttp would speak it unless told not to).
TEST_F(WebRequestPeers, HttpsSpeaksTls12Or13AndNothingOlder) {
  ASSERT_TRUE(Trusted());
  const std::string& root = *root_;
  struct Case {
    const char* protocols;
    const char* clientFlag;  // what openssl s_client is told to prove the server's protocol
    bool reached;
  };
  const Case cases[] = {
      {"TLSv1.2", "-tls1_2", true},
      {"TLSv1.3", "-tls1_3", true},
      {"TLSv1.1", "-tls1_1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocols);
    std::unique_ptr<NginxPeer> server;
    int port = 0;
    for (int attempt = 0; attempt < 3 && !(server && server->Running()); ++attempt) {
      port = test::PeerFreePort();
      // Security level 0 lets OpenSSL serve TLS 1.1 at all.
      server = std::make_unique<NginxPeer>(
          root, "listen 127.0.0.1:" + std::to_string(port) + " ssl;\nssl_certificate " + root +
                    "/cert.pem;\nssl_certificate_key " + root + "/cert-key.pem;\nssl_protocols " +
                    c.protocols + ";\nssl_ciphers DEFAULT:@SECLEVEL=0;\n");
    }
    ASSERT_TRUE(server->Running());
    ASSERT_TRUE(PeerShell("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " +
                          c.clientFlag + " -cipher DEFAULT:@SECLEVEL=0 </dev/null >/dev/null 2>&1"))
        << "the server speaks no " << c.protocols;
    WebResponse response = TrustingRequest(
        {.url = "https://localhost:" + std::to_string(port) + "/note.html", .timeoutSeconds = 5});
    // Wine 8's WinHttp speaks no TLS 1.3, asked for it or not (its TLS library refuses the
    // version); Windows' has it from Windows 11 and Server 2022 on.
    if (c.reached && !(test::UnderWine() && std::string_view(c.protocols) == "TLSv1.3")) {
      EXPECT_EQ(response.text, "note page") << response.status.value_or("(none)");
    } else {
      EXPECT_EQ(response.status, FailureText(RequestFailure::kSend));
    }
  }
}

TEST_F(WebRequestPeers, RedirectsUpToHttpsButNeverDown) {
  ASSERT_TRUE(secure_ && secure_->Running());
  ASSERT_TRUE(Trusted());
  WebResponse up = TrustingRequest({.url = plain_->Url("/to-secure")});
  EXPECT_EQ(up.status, "200 OK");
  EXPECT_EQ(up.text, "note page");
  EXPECT_EQ(up.hops, (std::vector<std::string>{plain_->Url("/to-secure"), Secure("/note.html")}));

  // The step down is not taken, so it is no hop.
  WebResponse down = TrustingRequest({.url = Secure("/to-plain")});
  EXPECT_EQ(down.status, "302 Moved Temporarily");
  EXPECT_EQ(down.location, plain_->Url("/note.html"));
  EXPECT_EQ(down.hops, std::vector<std::string>{Secure("/to-plain")});

  // A picture refuses the step down outright. The PEM file is libcurl's; WinHttp trusts
  // the store the authority went into.
  const TransferSettings trusting{.trustFile = *root_ + "/cert.pem"};
  EXPECT_EQ(test::Fetched(FetchCompleteBody(Secure("/note.html"), trusting)), ToBytes("note page"));
  EXPECT_EQ(test::Fetched(FetchCompleteBody(Secure("/to-plain"), trusting)), std::nullopt);
  Result<Bytes> refused = FetchCompleteBody(Secure("/to-plain"), trusting);
  EXPECT_EQ(test::CauseOf(refused), "https to http");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().hops, std::vector<std::string>{Secure("/to-plain")});
}

TEST_F(WebRequestPeers, HttpsThroughTinyproxyUsesConnect) {
  ASSERT_TRUE(secure_ && secure_->Running());
  ASSERT_TRUE(Trusted());
  TinyProxyPeer proxy(*root_);
  ASSERT_TRUE(proxy.Running());
  WebResponse response = TrustingRequest({.url = Secure("/note.html"), .proxy = proxy.Address()});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "note page");
  ASSERT_TRUE(response.responseHeaders);
  // The tunnel's own answer is not part of the block.
  EXPECT_EQ(response.responseHeaders->find("Connection established"), std::string::npos);
  EXPECT_EQ(response.responseHeaders->find("tinyproxy"), std::string::npos);
}

// The proxy's challenge to the CONNECT is answered with the credentials given.
TEST_F(WebRequestPeers, TheTunnelTakesTheProxyCredentials) {
  ASSERT_TRUE(secure_ && secure_->Running());
  ASSERT_TRUE(Trusted());
  TinyProxyPeer proxy(*root_, "puser psecret");
  ASSERT_TRUE(proxy.Running());
  WebResponse response = TrustingRequest({.url = Secure("/note.html"),
                                          .proxy = proxy.Address(),
                                          .proxyUser = "puser",
                                          .proxyPassword = "psecret"});
  if (test::UnderWine()) {
    // Wine 8's WinHttp sends the CONNECT without them, and after the 407 starts TLS on the
    // proxy's error page.
    EXPECT_EQ(response.status, FailureText(RequestFailure::kSend));
    return;
  }
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "note page");
  ASSERT_TRUE(response.responseHeaders);
  EXPECT_EQ(response.responseHeaders->find("Connection established"), std::string::npos);
  EXPECT_EQ(response.responseHeaders->find("tinyproxy"), std::string::npos);
}

// A proxy that refuses the tunnel: its answer comes back, as over http.
TEST_F(WebRequestPeers, ProxyRefusingTheTunnelAnswersWithItsStatus) {
  ASSERT_TRUE(secure_ && secure_->Running());
  ASSERT_TRUE(Trusted());
  // Without credentials tinyproxy asks for them (407); limited to port 443 it refuses the
  // tunnel to the test's port (403). Over http the same answers come back as they are.
  TinyProxyPeer asking(*root_, "puser psecret");
  ASSERT_TRUE(asking.Running());
  TinyProxyPeer limited(test::PeerFolder(), {}, "ConnectPort 443\n");
  ASSERT_TRUE(limited.Running());
  const std::pair<const TinyProxyPeer*, std::string> cases[] = {{&asking, "407"},
                                                                {&limited, "403"}};
  for (const auto& [proxy, code] : cases) {
    WebResponse response =
        TrustingRequest({.url = Secure("/note.html"), .proxy = proxy->Address()});
    if (test::UnderWine()) {
      // Wine 8's WinHttp starts TLS on the proxy's answer instead of handing it back.
      EXPECT_EQ(response.status, FailureText(RequestFailure::kSend)) << code;
      continue;
    }
    ASSERT_TRUE(response.status) << code;
    EXPECT_EQ(response.status->substr(0, 4), code + " ") << *response.status;
    ASSERT_TRUE(response.responseHeaders) << code;
    EXPECT_EQ(response.responseHeaders->substr(0, 5), "HTTP/") << *response.responseHeaders;
    EXPECT_EQ(response.responseHeaders->substr(9, 4), code + " ") << *response.responseHeaders;
    EXPECT_EQ(response.responseHeaders->find("Connection established"), std::string::npos);
    EXPECT_EQ(response.text, "");
    EXPECT_EQ(response.responseBytes, Bytes{});
    if (proxy == &asking) {
      EXPECT_NE(response.responseHeaders->find("Proxy-Authenticate: Basic"), std::string::npos)
          << *response.responseHeaders;
    }
  }
  EXPECT_EQ(
      WebRequest({.url = ByName("/note.html"), .proxy = asking.Address()}).status->substr(0, 4),
      "407 ");
}

// An http address names its proxy as "http=host:port": from there a redirect up to https
// goes direct, since the list names no proxy for https.
TEST_F(WebRequestPeers, AnHttpOnlyProxyIsNotUsedForTheHttpsHop) {
  ASSERT_TRUE(secure_ && secure_->Running());
  ASSERT_TRUE(Trusted());
  test::ScriptedPeer proxy(test::Script::Answer(
      "HTTP/1.1 302 Found\r\nLocation: " + Secure("/note.html") + "\r\nContent-Length: 0\r\n\r\n"));
  WebResponse response = TrustingRequest(
      {.url = "http://origin.example/p", .proxy = "127.0.0.1:" + std::to_string(proxy.Port())});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "note page");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const std::string request = proxy.Requests()[0];
  EXPECT_EQ(request.rfind("GET http://origin.example", 0), 0u) << request;
}

}  // namespace
}  // namespace xhs
