#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "http/failure_texts.hpp"
#include "support/iconv_tool.hpp"
#include "http/web_request.hpp"
#include "http/winhttp_fixture.hpp"

namespace xhs {
namespace {

using test::NginxPeer;
using test::TinyProxyPeer;
using test::TrustedAuthority;

const std::string kUtf8Page =
    "<html><head><meta charset=\"utf-8\"></head><body>小红书笔记</body></html>";

// nginx on the Linux side over plain http and, in a second instance, https with a
// certificate of the test's own that only the test's Wine prefix is told to trust.
class WinHttpPeers : public test::WinHttpTest {
 protected:
  static void SetUpTestSuite() {
    if (!test::LinuxPeersAvailable()) return;
    root_ = new std::string(test::PeerFolder());
    const std::string& root = *root_;
    test::PeerWriteFile(root + "/utf8.html", kUtf8Page);
    test::PeerWriteFile(root + "/note.html", "note page");
    test::PeerShell("mkdir '" + root + "/private'");
    test::PeerWriteFile(root + "/private/page.html", "members only");
    test::PeerShell("printf 'user:%s\\n' \"$(openssl passwd -apr1 secret)\" > '" + root +
                    "/htpasswd'");
    auto makeCertificate = [&](const std::string& name) {
      return test::PeerShell(
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
          " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
          " -keyout '" +
          root + "/" + name + "-key.pem' -out '" + root + "/" + name + ".pem' >/dev/null 2>&1");
    };
    certificate_ = makeCertificate("cert") && makeCertificate("other");
    // Trusted before the first https request: Wine's chain engine reads the root store
    // once, when a process first checks a certificate.
    if (certificate_) authority_ = new TrustedAuthority(test::PeerReadFile(root + "/cert.pem"));

    // The TLS port is picked before nginx binds it; another process may take it first.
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
          "location = /to-secure { return 302 " +
              tls + "/note.html; }\n" +
              "location /private/ { auth_basic xhs; auth_basic_user_file " + root +
              "/htpasswd; }\n");
      test::PeerWriteFile(root + "/redirect_body.html",
                          "<a href=\"" + plain_->Url("/note.html") + "\">Temporary Redirect</a>");
      if (!certificate_) break;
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
    for (int attempt = 0; certificate_ && attempt < 3; ++attempt) {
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
    WinHttpTest::SetUp();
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
  // The test's certificate is an authority of the current user in this Wine prefix while
  // the suite runs.
  static bool Trusted() { return authority_ && authority_->Trusted(); }

  static inline std::string* root_ = nullptr;
  static inline TrustedAuthority* authority_ = nullptr;
  static inline NginxPeer* untrusted_ = nullptr;
  static inline int untrustedPort_ = 0;
  static inline NginxPeer* plain_ = nullptr;
  static inline NginxPeer* secure_ = nullptr;
  static inline int tlsPort_ = 0;
  static inline bool certificate_ = false;
};

TEST_F(WinHttpPeers, PageDeclaringUtf8ComesBackInCodePage936) {
  WebResponse response = WebRequest({.url = plain_->Url("/utf8.html")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, test::IconvCli(kUtf8Page, "UTF-8", "CP936"));
  EXPECT_EQ(response.responseBytes, ToBytes(kUtf8Page));
  ASSERT_TRUE(response.responseHeaders);
  EXPECT_EQ(response.responseHeaders->substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(response.responseHeaders->substr(response.responseHeaders->size() - 4), "\r\n\r\n");
}

TEST_F(WinHttpPeers, ShortLinkAnswerWithoutFollowing) {
  WebResponse response = WebRequest({.url = plain_->Url("/short"), .noRedirect = true});
  EXPECT_EQ(response.status, "302 Moved Temporarily");
  EXPECT_EQ(response.location, plain_->Url("/note.html"));
  EXPECT_EQ(response.text, "<a href=\"" + plain_->Url("/note.html") + "\">Temporary Redirect</a>");

  WebResponse followed = WebRequest({.url = plain_->Url("/short")});
  EXPECT_EQ(followed.status, "200 OK");
  EXPECT_EQ(followed.text, "note page");
  EXPECT_FALSE(followed.location);
}

TEST_F(WinHttpPeers, RedirectChainEndsAtTheFinalAnswer) {
  WebResponse response = WebRequest({.url = plain_->Url("/c1")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, test::IconvCli(kUtf8Page, "UTF-8", "CP936"));
  ASSERT_TRUE(response.responseHeaders);
  EXPECT_EQ(response.responseHeaders->find("HTTP/", 1), std::string::npos)
      << *response.responseHeaders;
  EXPECT_EQ(response.responseHeaders->find("Location"), std::string::npos)
      << *response.responseHeaders;
  EXPECT_EQ(WebRequest({.url = plain_->Url("/c1"), .noRedirect = true}).location,
            plain_->Url("/c2"));
}

TEST_F(WinHttpPeers, BasicAuthentication) {
  const std::string url = plain_->Url("/private/page.html");
  WebResponse granted = WebRequest({.url = url, .serverUser = "user", .serverPassword = "secret"});
  EXPECT_EQ(granted.status, "200 OK");
  EXPECT_EQ(granted.text, "members only");
  EXPECT_EQ(WebRequest({.url = url, .serverUser = "user", .serverPassword = "wrong"}).status,
            "401 Unauthorized");
  EXPECT_EQ(WebRequest({.url = url, .serverUser = "user"}).status, "401 Unauthorized");
  EXPECT_EQ(WebRequest({.url = url}).status, "401 Unauthorized");
}

TEST_F(WinHttpPeers, LargeBodyArrivesWhole) {
  std::string chunk;
  for (int i = 0; chunk.size() < (1u << 20); ++i) chunk += "line " + std::to_string(i) + "\n";
  chunk.resize(1u << 20);
  std::string expected;
  expected.reserve(16u << 20);
  for (int i = 0; i < 16; ++i) expected += chunk;
  test::PeerWriteFile(*root_ + "/big.bin", expected);
  WebResponse response = WebRequest({.url = plain_->Url("/big.bin")});
  EXPECT_EQ(response.status, "200 OK");
  ASSERT_TRUE(response.responseBytes);
  ASSERT_EQ(response.responseBytes->size(), expected.size());
  EXPECT_TRUE(AsView(*response.responseBytes) == expected);
  EXPECT_EQ(response.text.size(), expected.size());
}

TEST_F(WinHttpPeers, HttpThroughTinyproxy) {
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

TEST_F(WinHttpPeers, TinyproxyWithBasicAuth) {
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

TEST_F(WinHttpPeers, HttpsChecksTheCertificate) {
  ASSERT_TRUE(secure_ && secure_->Running() && untrusted_ && untrusted_->Running());
  ASSERT_TRUE(Trusted());
  // The prefix does not know the other certificate: the connection is refused.
  WebResponse untrusted =
      WebRequest({.url = "https://localhost:" + std::to_string(untrustedPort_) + "/note.html",
                  .timeoutSeconds = 5});
  EXPECT_EQ(untrusted.status, FailureText(RequestFailure::kSend));

  WebResponse trusted = WebRequest({.url = Secure("/note.html")});
  EXPECT_EQ(trusted.status, "200 OK");
  EXPECT_EQ(trusted.text, "note page");
}

TEST_F(WinHttpPeers, RedirectsUpToHttpsButNeverDown) {
  ASSERT_TRUE(secure_ && secure_->Running());
  ASSERT_TRUE(Trusted());
  WebResponse up = WebRequest({.url = plain_->Url("/to-secure")});
  EXPECT_EQ(up.status, "200 OK");
  EXPECT_EQ(up.text, "note page");

  WebResponse down = WebRequest({.url = Secure("/to-plain")});
  EXPECT_EQ(down.status, "302 Moved Temporarily");
  EXPECT_EQ(down.location, plain_->Url("/note.html"));
}

TEST_F(WinHttpPeers, HttpsThroughTinyproxyUsesConnect) {
  ASSERT_TRUE(secure_ && secure_->Running());
  ASSERT_TRUE(Trusted());
  TinyProxyPeer proxy(*root_);
  ASSERT_TRUE(proxy.Running());
  WebResponse response = WebRequest({.url = Secure("/note.html"), .proxy = proxy.Address()});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "note page");
  ASSERT_TRUE(response.responseHeaders);
  // The tunnel's own answer is not part of the block.
  EXPECT_EQ(response.responseHeaders->find("Connection established"), std::string::npos);
  EXPECT_EQ(response.responseHeaders->find("tinyproxy"), std::string::npos);
}

// WinHttp answers the proxy's challenge to its CONNECT with the credentials it was given.
TEST_F(WinHttpPeers, TheTunnelTakesTheProxyCredentials) {
  ASSERT_TRUE(secure_ && secure_->Running());
  ASSERT_TRUE(Trusted());
  TinyProxyPeer proxy(*root_, "puser psecret");
  ASSERT_TRUE(proxy.Running());
  WebResponse response = WebRequest({.url = Secure("/note.html"),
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
}

// A proxy that refuses the tunnel: its answer comes back, as over http.
TEST_F(WinHttpPeers, TheProxysRefusalOfTheTunnelIsTheAnswer) {
  ASSERT_TRUE(secure_ && secure_->Running());
  TinyProxyPeer proxy(*root_, "puser psecret");
  ASSERT_TRUE(proxy.Running());
  WebResponse response = WebRequest({.url = Secure("/note.html"), .proxy = proxy.Address()});
  if (test::UnderWine()) {
    // Wine 8's WinHttp starts TLS on the proxy's 407 page instead of handing it back.
    EXPECT_EQ(response.status, FailureText(RequestFailure::kSend));
    return;
  }
  ASSERT_TRUE(response.status);
  EXPECT_EQ(response.status->substr(0, 3), "407");
}

// An http address names its proxy as "http=host:port": from there a redirect up to https
// goes direct, since the list names no proxy for https.
TEST_F(WinHttpPeers, AnHttpOnlyProxyIsNotUsedForTheHttpsHop) {
  ASSERT_TRUE(secure_ && secure_->Running());
  ASSERT_TRUE(Trusted());
  test::ScriptedPeer proxy(test::Script::Answer(
      "HTTP/1.1 302 Found\r\nLocation: " + Secure("/note.html") + "\r\nContent-Length: 0\r\n\r\n"));
  WebResponse response = WebRequest(
      {.url = "http://origin.example/p", .proxy = "127.0.0.1:" + std::to_string(proxy.Port())});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "note page");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const std::string request = proxy.Requests()[0];
  EXPECT_EQ(request.rfind("GET http://origin.example", 0), 0u) << request;
}

}  // namespace
}  // namespace xhs
