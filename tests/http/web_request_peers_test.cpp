#include <gtest/gtest.h>

#include <memory>

#include "http/failure_texts.hpp"
#include "http/transfer_fixture.hpp"
#include "http/web_request.hpp"
#include "platform/platform_transport.hpp"
#include "support/iconv_tool.hpp"
#include "support/loopback.hpp"
#include "support/nginx_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/tiny_proxy.hpp"

namespace xhs {
namespace {

using test::MakeFile;
using test::NginxServer;
using test::TempDir;
using test::TinyProxy;

const std::string kUtf8Page =
    "<html><head><meta charset=\"utf-8\"></head><body>小红书笔记</body></html>";

// nginx over plain http and, in a second instance, https with a self-signed certificate
// that only a transport told to trust it accepts; both serve the same folder.
class PeerTest : public test::TransferTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto& root = dir_->Path();
    MakeFile(root / "utf8.html", kUtf8Page);
    MakeFile(root / "note.html", "note page");
    std::filesystem::create_directory(root / "private");
    MakeFile(root / "private" / "page.html", "members only");
    certificate_ = test::MakeCertificate(root, {"localhost"});
    test::Run("printf 'user:%s\\n' \"$(openssl passwd -apr1 secret)\" > " +
              (root / "htpasswd").string());

    // The TLS port is picked before nginx binds it; another process may take it first.
    for (int attempt = 0; attempt < 3; ++attempt) {
      tlsPort_ = test::FreeLoopbackPort();
      std::string tls = "https://127.0.0.1:" + std::to_string(tlsPort_);
      plain_ = new NginxServer(
          root,
          "location = /short { error_page 302 /redirect_body.html; return 302 $target; }\n"
          "set $target http://127.0.0.1:$server_port/note.html;\n"
          "location = /redirect_body.html { internal; default_type text/html; }\n"
          "location = /c1 { return 302 /c2; }\n"
          "location = /c2 { return 301 /c3; }\n"
          "location = /c3 { return 302 /utf8.html; }\n"
          "location = /to-secure { return 302 " +
              tls +
              "/note.html; }\n"
              "location /private/ { auth_basic xhs; auth_basic_user_file " +
              (root / "htpasswd").string() + "; }\n");
      MakeFile(root / "redirect_body.html",
               "<a href=\"" + plain_->Url("/note.html") + "\">Temporary Redirect</a>");
      if (!certificate_) break;
      secure_ = new NginxServer(
          root, "listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl;\n" + "ssl_certificate " +
                    (root / "cert.pem").string() + ";\n" + "ssl_certificate_key " +
                    (root / "key.pem").string() + ";\n" + "location = /to-plain { return 302 " +
                    plain_->Url("/note.html") + "; }\n");
      if (secure_->Running()) break;
      delete secure_;
      delete plain_;
      secure_ = nullptr;
      plain_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete secure_;
    delete plain_;
    delete dir_;
    secure_ = nullptr;
    plain_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    TransferTest::SetUp();
    ASSERT_TRUE(plain_ && plain_->Running());
  }

  static std::string Secure(std::string_view path) {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + std::string(path);
  }
  // WebRequest over a transport that trusts the test certificate.
  static WebResponse TrustingRequest(const WebRequestParams& params) {
    PlatformTransport transport({.trustFile = (dir_->Path() / "cert.pem").string()});
    return WebRequestOver(transport, params);
  }

  static inline TempDir* dir_ = nullptr;
  static inline NginxServer* plain_ = nullptr;
  static inline NginxServer* secure_ = nullptr;
  static inline int tlsPort_ = 0;
  static inline bool certificate_ = false;
};

TEST_F(PeerTest, PageDeclaringUtf8ComesBackInCodePage936) {
  WebResponse response = WebRequest({.url = plain_->Url("/utf8.html")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, test::IconvCli(kUtf8Page, "UTF-8", "CP936"));
  EXPECT_EQ(response.responseBytes, ToBytes(kUtf8Page));
  EXPECT_EQ(response.responseHeaders->substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(response.responseHeaders->substr(response.responseHeaders->size() - 4), "\r\n\r\n");
}

TEST_F(PeerTest, ShortLinkAnswerWithoutFollowing) {
  WebResponse response = WebRequest({.url = plain_->Url("/short"), .noRedirect = true});
  EXPECT_EQ(response.status, "302 Moved Temporarily");
  EXPECT_EQ(response.location, plain_->Url("/note.html"));
  EXPECT_EQ(response.text, "<a href=\"" + plain_->Url("/note.html") + "\">Temporary Redirect</a>");

  WebResponse followed = WebRequest({.url = plain_->Url("/short")});
  EXPECT_EQ(followed.status, "200 OK");
  EXPECT_EQ(followed.text, "note page");
  EXPECT_FALSE(followed.location);
}

TEST_F(PeerTest, RedirectChainEndsAtTheFinalAnswer) {
  WebResponse response = WebRequest({.url = plain_->Url("/c1")});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, test::IconvCli(kUtf8Page, "UTF-8", "CP936"));
  // The block is the last answer's alone: one status line, no Location of the hops.
  EXPECT_EQ(response.responseHeaders->substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(response.responseHeaders->find("HTTP/", 1), std::string::npos)
      << *response.responseHeaders;
  EXPECT_EQ(response.responseHeaders->find("Location"), std::string::npos)
      << *response.responseHeaders;
  EXPECT_EQ(WebRequest({.url = plain_->Url("/c1"), .noRedirect = true}).location,
            plain_->Url("/c2"));
}

TEST_F(PeerTest, BasicAuthentication) {
  std::string url = plain_->Url("/private/page.html");
  WebResponse granted = WebRequest({.url = url, .serverUser = "user", .serverPassword = "secret"});
  EXPECT_EQ(granted.status, "200 OK");
  EXPECT_EQ(granted.text, "members only");
  EXPECT_EQ(WebRequest({.url = url, .serverUser = "user", .serverPassword = "wrong"}).status,
            "401 Unauthorized");
  EXPECT_EQ(WebRequest({.url = url, .serverUser = "user"}).status, "401 Unauthorized");
  EXPECT_EQ(WebRequest({.url = url}).status, "401 Unauthorized");
}

TEST_F(PeerTest, LargeBodyArrivesWhole) {
  std::string chunk;
  for (int i = 0; chunk.size() < (1u << 20); ++i) chunk += "line " + std::to_string(i) + "\n";
  chunk.resize(1u << 20);
  std::string expected;
  expected.reserve(64u << 20);
  for (int i = 0; i < 64; ++i) expected += chunk;
  MakeFile(dir_->Path() / "big.bin", expected);
  WebResponse response = WebRequest({.url = plain_->Url("/big.bin")});
  std::filesystem::remove(dir_->Path() / "big.bin");
  EXPECT_EQ(response.status, "200 OK");
  ASSERT_TRUE(response.responseBytes);
  ASSERT_EQ(response.responseBytes->size(), 64u << 20);
  EXPECT_TRUE(AsView(*response.responseBytes) == expected);
  EXPECT_EQ(response.text.size(), 64u << 20);
}

TEST_F(PeerTest, HttpThroughTinyproxy) {
  TinyProxy proxy(dir_->Path());
  ASSERT_TRUE(proxy.Running());
  WebResponse response = WebRequest({.url = plain_->Url("/note.html"), .proxy = proxy.Address()});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "note page");
  // tinyproxy marks what it relayed.
  EXPECT_NE(response.responseHeaders->find("(tinyproxy/"), std::string::npos)
      << *response.responseHeaders;
}

TEST_F(PeerTest, TinyproxyWithBasicAuth) {
  TinyProxy proxy(dir_->Path(), "puser psecret");
  ASSERT_TRUE(proxy.Running());
  std::string url = plain_->Url("/note.html");
  EXPECT_EQ(WebRequest({.url = url, .proxy = proxy.Address()}).status->substr(0, 3), "407");
  EXPECT_EQ(
      WebRequest({.url = url, .proxy = proxy.Address(), .proxyUser = "puser"}).status->substr(0, 3),
      "407");
  WebResponse granted = WebRequest(
      {.url = url, .proxy = proxy.Address(), .proxyUser = "puser", .proxyPassword = "psecret"});
  EXPECT_EQ(granted.status, "200 OK");
  EXPECT_EQ(granted.text, "note page");
}

TEST_F(PeerTest, HttpsChecksTheCertificate) {
  ASSERT_TRUE(secure_ && secure_->Running());
  // The system does not know the test certificate: the connection is refused.
  WebResponse untrusted = WebRequest({.url = Secure("/note.html"), .timeoutSeconds = 5});
  EXPECT_EQ(untrusted.status, FailureText(RequestFailure::kSend));

  WebResponse trusted = TrustingRequest({.url = Secure("/note.html")});
  EXPECT_EQ(trusted.status, "200 OK");
  EXPECT_EQ(trusted.text, "note page");
}

TEST_F(PeerTest, RedirectsUpToHttpsButNeverDown) {
  ASSERT_TRUE(secure_ && secure_->Running());
  WebResponse up = TrustingRequest({.url = plain_->Url("/to-secure")});
  EXPECT_EQ(up.status, "200 OK");
  EXPECT_EQ(up.text, "note page");

  WebResponse down = TrustingRequest({.url = Secure("/to-plain")});
  EXPECT_EQ(down.status, "302 Moved Temporarily");
  EXPECT_EQ(down.location, plain_->Url("/note.html"));
}

TEST_F(PeerTest, HttpsThroughTinyproxyUsesConnect) {
  ASSERT_TRUE(secure_ && secure_->Running());
  TinyProxy proxy(dir_->Path(), "puser psecret");
  ASSERT_TRUE(proxy.Running());
  WebResponse response = TrustingRequest({.url = Secure("/note.html"),
                                          .proxy = proxy.Address(),
                                          .proxyUser = "puser",
                                          .proxyPassword = "psecret"});
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.text, "note page");
  // The tunnel's own answer is not part of the block.
  EXPECT_EQ(response.responseHeaders->find("Connection established"), std::string::npos);
  EXPECT_EQ(response.responseHeaders->find("tinyproxy"), std::string::npos);
}

TEST_F(PeerTest, ProxyRefusingTheTunnelAnswersWithItsStatus) {
  ASSERT_TRUE(secure_ && secure_->Running());
  // Without credentials tinyproxy asks for them (407); limited to port 443 it refuses the
  // tunnel to the test's port (403). Over http the same answers come back as they are.
  TinyProxy asking(dir_->Path(), "puser psecret");
  ASSERT_TRUE(asking.Running());
  TempDir other;
  TinyProxy limited(other.Path(), {}, "ConnectPort 443\n");
  ASSERT_TRUE(limited.Running());
  const std::pair<const TinyProxy*, std::string> cases[] = {{&asking, "407"}, {&limited, "403"}};
  for (const auto& [proxy, code] : cases) {
    WebResponse response =
        TrustingRequest({.url = Secure("/note.html"), .proxy = proxy->Address()});
    ASSERT_TRUE(response.status) << code;
    EXPECT_EQ(response.status->substr(0, 4), code + " ") << *response.status;
    ASSERT_TRUE(response.responseHeaders) << code;
    EXPECT_EQ(response.responseHeaders->substr(0, 5), "HTTP/") << *response.responseHeaders;
    EXPECT_EQ(response.responseHeaders->substr(9, 4), code + " ") << *response.responseHeaders;
    EXPECT_EQ(response.responseHeaders->find("Connection established"), std::string::npos);
    EXPECT_EQ(response.text, "");
    EXPECT_EQ(response.responseBytes, Bytes{});
  }
  EXPECT_NE(WebRequest({.url = Secure("/note.html"), .proxy = asking.Address()})
                .responseHeaders.value_or("")
                .find("Proxy-Authenticate: Basic"),
            std::string::npos);
  EXPECT_EQ(WebRequest({.url = plain_->Url("/note.html"), .proxy = asking.Address()})
                .status->substr(0, 4),
            "407 ");
}

}  // namespace
}  // namespace xhs
