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

TEST(Fetch, CredentialsInTheAddressGoAsBasicAuthorizationToItsOriginOnly) {
  ScriptedServer elsewhere([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\n\r\nthere");
  });
  ScriptedServer server([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.find("GET /away") == 0) {
      connection.Send("HTTP/1.0 302 Found\r\nLocation: " + elsewhere.Url("/p") + "\r\n\r\n");
    } else {
      connection.Send("HTTP/1.0 200 OK\r\n\r\nok");
    }
  });
  const std::string address = "http://user:pa%3Ass@127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(AsString(FetchUrlBytes(address + "/p")), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  // base64("user:pa:ss")
  EXPECT_NE(server.Requests()[0].find("\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n"),
            std::string::npos);
  // Another port is another origin.
  EXPECT_EQ(AsString(FetchUrlBytes(address + "/away")), "there");
  ASSERT_EQ(elsewhere.Requests().size(), 1u);
  EXPECT_EQ(elsewhere.Requests()[0].find("Authorization"), std::string::npos)
      << elsewhere.Requests()[0];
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
  const bool downloaded = DownloadUrlToFile(server.Url("/v"), dir.Path() / "v").ok();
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
  const TransferSettings settings{.timeout = 1s};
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
  EXPECT_TRUE(FetchUrlBytes(server.Url("/silent"), settings).empty());
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/mid-body"), settings)), "v");
  EXPECT_FALSE(DownloadUrlToFile(server.Url("/silent"), dir.Path() / "a.mp4", settings));
  EXPECT_FALSE(DownloadUrlToFile(server.Url("/mid-body"), dir.Path() / "b.mp4", settings));
  // Four transfers, each dropped a second or two after its last byte; without the
  // time-out each would wait out the server's 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(Fetch, SlowButSteadyTransfersAreNotCut) {
  const std::string body(40, 's');
  ScriptedServer server([&](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n");
    connection.SendSlowly(body, 4, 250ms);  // 2.5 s in all, never a second without a byte
  });
  TempDir dir;
  ASSERT_TRUE(DownloadUrlToFile(server.Url("/v"), dir.Path() / "v.mp4", {.timeout = 1s}));
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), body);
}

TEST(Fetch, CompleteBodyIsOnlyAWhole2xxAnswer) {
  ScriptedServer server([](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.find("GET /whole") == 0) {
      connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nwhole");
    } else if (request.find("GET /to-end") == 0) {
      connection.Send("HTTP/1.0 200 OK\r\n\r\nup to the close");
    } else if (request.find("GET /empty") == 0) {
      connection.Send("HTTP/1.0 204 No Content\r\n\r\n");
    } else if (request.find("GET /missing") == 0) {
      connection.Send("HTTP/1.0 404 Not Found\r\nContent-Length: 8\r\n\r\nnot here");
    } else if (request.find("GET /moved") == 0) {
      connection.Send("HTTP/1.0 302 Found\r\nLocation: /whole\r\n\r\n");
    } else {
      connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\ncut");
    }
  });
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/whole"))), ToBytes("whole"));
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/to-end"))), ToBytes("up to the close"));
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/empty"))), Bytes{});
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/moved"))), ToBytes("whole"));
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/missing"))), std::nullopt);
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/cut"))), std::nullopt);
  EXPECT_EQ(Fetched(FetchCompleteBody("")), std::nullopt);
  // The plain fetch still answers whatever came.
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/missing"))), "not here");
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/cut"))), "cut");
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
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/streamed"))), std::nullopt);
  const std::optional<Bytes> fits = Fetched(FetchCompleteBody(server.Url("/fits")));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), kMaxPictureBytes);
}

// Sends bytes one at a time with a pause after each, and tells whether it got through all
// of them: a client that gave up early leaves it sending into the void.
struct Trickle {
  std::atomic<bool> finished{false};
  void Send(ScriptedConnection& connection, std::string_view bytes,
            std::chrono::milliseconds pause) {
    connection.SendSlowly(bytes, 1, pause);
    finished = true;
  }
};

TEST(Fetch, ATrickleBelowTheFloorEndsAsFailed) {
  // One byte a second never lets the no-progress time-out fire, but it is far below 1 KiB
  // in any window.
  const TransferSettings settings{.stallWindow = 1s};
  Trickle trickle;
  ScriptedServer server([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.find("GET /head") == 0) {
      trickle.Send(connection, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 1s);
    } else {
      connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 30\r\n\r\n");
      trickle.Send(connection, std::string(30, 'b'), 1s);
    }
  });
  TempDir dir;
  const fs::path target = dir.Path() / "v.mp4";
  for (const char* path : {"/head", "/body"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Fetched(FetchCompleteBody(server.Url(path), settings)), std::nullopt);
    EXPECT_LE(FetchUrlBytes(server.Url(path), settings).size(), 5u);
    EXPECT_FALSE(DownloadUrlToFile(server.Url(path), target, settings));
    EXPECT_FALSE(trickle.finished);
  }
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(Fetch, ASteadyTransferAboveTheFloorIsNotCut) {
  const TransferSettings settings{.stallWindow = 1s};
  const std::string body(8 * 1536, 'q');
  ScriptedServer server([&](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n");
    connection.SendSlowly(body, 1536, 400ms);  // 1.5 KiB every 0.4 s, 3.2 s in all
  });
  TempDir dir;
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/p"), settings)), ToBytes(body));
  ASSERT_TRUE(DownloadUrlToFile(server.Url("/v"), dir.Path() / "v.mp4", settings));
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), body);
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

  EXPECT_EQ(Fetched(FetchCompleteBody(https + "/to-plain", trusting)), std::nullopt);
  EXPECT_TRUE(FetchUrlBytes(https + "/to-plain", trusting).empty());
  EXPECT_FALSE(DownloadUrlToFile(https + "/to-plain", dir.Path() / "w.mp4", trusting));
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"v.mp4"});
  // The plain host was asked for nothing but the two ways up.
  ASSERT_EQ(plain.Requests().size(), 2u);
  for (const std::string& request : plain.Requests()) EXPECT_EQ(request.find("GET /up "), 0u);
}

}  // namespace
}  // namespace xhs::test
