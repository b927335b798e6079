#include "platform/fetch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#include "platform/files.hpp"
#include "platform/transfer_policy.hpp"
#include "support/loopback.hpp"
#include "support/nginx_server.hpp"
#include "support/process.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fetch cases only libcurl has, or only the test's own process can serve; the shared
// ones are in shared_fetch_test.cpp.

TEST(Fetch, ProxyVariablesOfTheEnvironmentAreIgnored) {
  ScriptedServer proxy([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\n\r\nfrom the proxy");
  });
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\n\r\nfrom the server");
  });
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    ::setenv(name, proxy.Url().c_str(), 1);
  const Bytes fetched = FetchUrlBytes(server.Url("/p"));
  TempDir dir;
  const bool downloaded = DownloadUrlToFile(server.Url("/v"), dir.Path() / "v").ok();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  EXPECT_EQ(AsString(fetched), "from the server");
  EXPECT_TRUE(downloaded);
  EXPECT_EQ(ReadFile(dir.Path() / "v"), "from the server");
  EXPECT_EQ(proxy.ConnectionCount(), 0);
}

TEST(Fetch, APictureAnswerOverTheLimitFails) {
  const std::string chunk(1 << 20, 'p');
  ScriptedServer server([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.find("GET /announced") == 0) {
      // Announced too large: refused before anything is held.
      connection.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kMaxPictureBytes + 1) +
                      "\r\n\r\n" + chunk);
      return;
    }
    connection.Send("HTTP/1.0 200 OK\r\n\r\n");
    const std::size_t total =
        request.find("GET /fits") == 0 ? kMaxPictureBytes : kMaxPictureBytes + 1;
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
      connection.Send(std::string_view(chunk).substr(0, std::min(chunk.size(), total - sent)));
    }
  });
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/announced"))), std::nullopt);
  EXPECT_EQ(CauseOf(FetchCompleteBody(server.Url("/streamed"))), "too large");
  const std::optional<Bytes> fits = Fetched(FetchCompleteBody(server.Url("/fits")));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), kMaxPictureBytes);
}

TEST(Fetch, RedirectsNeverGoFromHttpsDownToHttp) {
  TempDir site;
  ASSERT_TRUE(MakeCertificate(site.Path(), {"localhost"}));
  MakeFile(site.Path() / "picture.webp", "secure picture");
  std::string https;  // set once nginx runs
  ScriptedServer plain([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.empty()) return;
    if (request.find("GET /up") == 0) {
      connection.Send("HTTP/1.0 302 Found\r\nLocation: " + https + "/picture.webp\r\n\r\n");
    } else {
      connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 13\r\n\r\nplain picture");
    }
  });
  std::unique_ptr<NginxServer> secure;
  for (int attempt = 0; attempt < 3 && !(secure && secure->Running()); ++attempt) {
    const int port = FreeLoopbackPort();
    https = "https://127.0.0.1:" + std::to_string(port);
    secure = std::make_unique<NginxServer>(
        site.Path(), "listen 127.0.0.1:" + std::to_string(port) + " ssl;\n" + "ssl_certificate " +
                         (site.Path() / "cert.pem").string() + ";\n" + "ssl_certificate_key " +
                         (site.Path() / "key.pem").string() + ";\n" +
                         "location = /to-plain { return 302 " + plain.Url("/p.webp") + "; }\n" +
                         "location = /to-secure { return 302 /picture.webp; }\n");
  }
  ASSERT_TRUE(secure->Running());
  const TransferSettings trusting{.trustFile = (site.Path() / "cert.pem").string()};

  EXPECT_EQ(Fetched(FetchCompleteBody(https + "/to-secure", trusting)), ToBytes("secure picture"));
  EXPECT_EQ(Fetched(FetchCompleteBody(plain.Url("/up"), trusting)), ToBytes("secure picture"));
  TempDir dir;
  const fs::path target = dir.Path() / "v.mp4";
  ASSERT_TRUE(DownloadUrlToFile(plain.Url("/up"), target, trusting));
  EXPECT_EQ(ReadFile(target), "secure picture");

  EXPECT_EQ(CauseOf(FetchCompleteBody(https + "/to-plain", trusting)), "https to http");
  EXPECT_TRUE(FetchUrlBytes(https + "/to-plain", trusting).empty());
  EXPECT_EQ(CauseOf(DownloadUrlToFile(https + "/to-plain", dir.Path() / "w.mp4", trusting)),
            "https to http");
  // An authority the transfer was not told to trust: no picture.
  EXPECT_EQ(CauseOf(FetchCompleteBody(https + "/picture.webp")), "tls");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"v.mp4"});
  // The plain host was asked for nothing but the two ways up.
  ASSERT_EQ(plain.Requests().size(), 2u);
  for (const std::string& request : plain.Requests()) EXPECT_EQ(request.find("GET /up "), 0u);
}

}  // namespace
}  // namespace xhs::test
