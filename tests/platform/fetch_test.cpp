#include "platform/fetch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#include "platform/files.hpp"
#include "support/nginx_server.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string AsString(const Bytes& bytes) {
  return std::string(AsView(bytes));
}

// Shortens the connect and no-progress time-out for one test.
class ShortTimeout {
 public:
  explicit ShortTimeout(long seconds) : saved_(detail::TransferTimeoutSeconds()) {
    detail::SetTransferTimeoutSeconds(seconds);
  }
  ~ShortTimeout() { detail::SetTransferTimeoutSeconds(saved_); }

 private:
  long saved_;
};

// nginx serving a picture with zero bytes, an empty file, a large video, redirects and
// 404s from a folder made for the test.
class NginxFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    picture_ = new std::string(RandomBytes(200 * 1024 + 17, 1));
    video_ = new std::string(RandomBytes(24 * 1024 * 1024 + 5, 2));
    MakeFile(root_->Path() / "picture.webp", *picture_);
    MakeFile(root_->Path() / "empty.webp", "");
    MakeFile(root_->Path() / "video.mp4", *video_);
    nginx_ =
        new NginxServer(root_->Path(),
                        "    location = /moved { return 302 /picture.webp; }\n"
                        "    location = /moved-twice { return 301 /moved; }\n"
                        "    location = /loop { return 302 /loop; }\n"
                        "    location = /moved-video { return 307 /video.mp4; }\n"
                        "    error_page 404 /404.html;\n"
                        "    location = /404.html { internal; return 404 'no such picture'; }\n");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete root_;
    delete picture_;
    delete video_;
  }
  void SetUp() override { ASSERT_TRUE(nginx_->Running()); }

  static std::string Url(std::string_view path) { return nginx_->Url(path); }

  static inline TempDir* root_ = nullptr;
  static inline NginxServer* nginx_ = nullptr;
  static inline std::string* picture_ = nullptr;
  static inline std::string* video_ = nullptr;
};

TEST_F(NginxFetch, FetchAnswersTheBodyWhateverTheStatus) {
  EXPECT_EQ(AsString(FetchUrlBytes(Url("/picture.webp"))), *picture_);
  EXPECT_EQ(AsString(FetchUrlBytes(Url("/moved-twice"))), *picture_);
  EXPECT_EQ(AsString(FetchUrlBytes(Url("/missing.webp"))), "no such picture");
  EXPECT_TRUE(FetchUrlBytes(Url("/empty.webp")).empty());
  EXPECT_EQ(FetchUrlBytes(Url("/video.mp4")).size(), video_->size());
}

TEST_F(NginxFetch, FetchGivesUpOnARedirectLoop) {
  // The answer is whatever the last hop said; what matters is that it ends.
  EXPECT_LT(FetchUrlBytes(Url("/loop")).size(), 1000u);
}

TEST_F(NginxFetch, DownloadStreamsTheWholeFileAndFollowsRedirects) {
  TempDir dir;
  const fs::path target = dir.Path() / "video.mp4";
  ASSERT_TRUE(DownloadUrlToFile(Url("/moved-video"), target));
  EXPECT_EQ(fs::file_size(target), video_->size());
  EXPECT_TRUE(ReadFile(target) == *video_);
  ASSERT_TRUE(DownloadUrlToFile(Url("/empty.webp"), target));
  EXPECT_EQ(fs::file_size(target), 0u) << "a complete empty answer replaces the file";
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
}

TEST_F(NginxFetch, DownloadOfAnErrorPageWritesNothingAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path target = dir.Path() / "video.mp4";
  EXPECT_FALSE(DownloadUrlToFile(Url("/missing.mp4"), target));
  EXPECT_TRUE(Entries(dir.Path()).empty());
  MakeFile(target, "old video");
  EXPECT_FALSE(DownloadUrlToFile(Url("/missing.mp4"), target));
  EXPECT_FALSE(DownloadUrlToFile(Url("/loop"), target));
  EXPECT_EQ(ReadFile(target), "old video");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
}

TEST_F(NginxFetch, DownloadIntoAMissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(DownloadUrlToFile(Url("/picture.webp"), dir.Path() / "no" / "video.mp4"));
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(Fetch, SendsAPlainHttp10GetWithExactlyTheseHeaders) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/a/b.jpg?x=1&y=%20"))), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /a/b.jpg?x=1&y=%20 HTTP/1.0\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.Port()) +
                "\r\n"
                "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
                "Accept: */*\r\n\r\n");
}

TEST(Fetch, CredentialsInTheAddressGoAsBasicAuthorization) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\n\r\nok");
  });
  const std::string url = "http://user:pa%3Ass@127.0.0.1:" + std::to_string(server.Port()) + "/p";
  EXPECT_EQ(AsString(FetchUrlBytes(url)), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  // base64("user:pa:ss")
  EXPECT_NE(server.Requests()[0].find("\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n"),
            std::string::npos);
}

TEST(Fetch, EmptyAddressMakesNoRequest) {
  ScriptedServer server([](ScriptedConnection& connection) { connection.ReadRequest(); });
  EXPECT_TRUE(FetchUrlBytes("").empty());
  EXPECT_EQ(server.ConnectionCount(), 0);
}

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
  const bool downloaded = DownloadUrlToFile(server.Url("/v"), dir.Path() / "v");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  EXPECT_EQ(AsString(fetched), "from the server");
  EXPECT_TRUE(downloaded);
  EXPECT_EQ(ReadFile(dir.Path() / "v"), "from the server");
  EXPECT_EQ(proxy.ConnectionCount(), 0);
}

TEST(Fetch, NeverReadsLocalFilesNorOtherProtocols) {
  ScriptedServer server([](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    const std::string target =
        request.find("GET /ftp") == 0 ? "ftp://127.0.0.1/etc/passwd" : "file:///etc/passwd";
    connection.Send("HTTP/1.1 302 Found\r\nLocation: " + target +
                    "\r\nContent-Length: 5\r\n\r\nmoved");
  });
  TempDir dir;
  const fs::path target = dir.Path() / "copy";
  for (const std::string& url :
       {std::string("file:///etc/passwd"), server.Url("/file"), server.Url("/ftp")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(AsString(FetchUrlBytes(url)).find("root:"), std::string::npos);
    EXPECT_FALSE(DownloadUrlToFile(url, target));
    EXPECT_TRUE(Entries(dir.Path()).empty());
  }
}

TEST(Fetch, KeepsWhatArrivedBeforeTheConnectionBrokeOff) {
  ScriptedServer server([](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n");
    connection.Send(std::string(300, 'p'));
    if (request.find("GET /reset") == 0) {
      connection.Stall(300ms);  // let the client read what was sent before the RST
      connection.Reset();
    }
  });
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/closed"))), std::string(300, 'p'));
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/reset"))), std::string(300, 'p'));
  TempDir dir;
  const fs::path target = dir.Path() / "video.mp4";
  MakeFile(target, "old");
  EXPECT_FALSE(DownloadUrlToFile(server.Url("/closed"), target));
  EXPECT_FALSE(DownloadUrlToFile(server.Url("/reset"), target));
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
}

TEST(Fetch, StalledServersAreDroppedAfterTheTimeOut) {
  ShortTimeout timeout(1);
  ScriptedServer server([](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.find("GET /mid-body") == 0) {
      connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
      // One byte only: libcurl averages the speed over a few seconds, and a larger burst
      // would postpone the no-progress verdict by that much.
      connection.Send("v");
    }
    connection.Stall(20s);  // ended early by the server's destructor
  });
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(FetchUrlBytes(server.Url("/silent")).empty());
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/mid-body"))), "v");
  EXPECT_FALSE(DownloadUrlToFile(server.Url("/silent"), dir.Path() / "a.mp4"));
  EXPECT_FALSE(DownloadUrlToFile(server.Url("/mid-body"), dir.Path() / "b.mp4"));
  // Four transfers, each dropped a second or two after its last byte; without the
  // time-out each would wait out the server's 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(Fetch, SlowButSteadyTransfersAreNotCut) {
  ShortTimeout timeout(1);
  const std::string body(40, 's');
  ScriptedServer server([&](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n");
    connection.SendSlowly(body, 4, 250ms);  // 2.5 s in all, never a second without a byte
  });
  TempDir dir;
  ASSERT_TRUE(DownloadUrlToFile(server.Url("/v"), dir.Path() / "v.mp4"));
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), body);
}

}  // namespace
}  // namespace xhs::test
