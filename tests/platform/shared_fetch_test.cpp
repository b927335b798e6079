// The fetches against the scripted peer that both OSes share: the request on the wire, the
// answers that are no picture and no video, the time-outs and the stall floor, the
// picture's time limit, a video's progress, and why each failure failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/fetch.hpp"
#include "platform/transfer_policy.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the two libraries differ, once: libcurl sends the request's lines in their order
// and none of its own; WinHttp puts them where it likes and adds a Connection line. Both
// drop a silent server about a second after its last byte; libcurl's poll rounds may add
// another.
#ifdef _WIN32
constexpr bool kWireInOrder = false;
constexpr auto kDropBound = 15s;
#else
constexpr bool kWireInOrder = true;
constexpr auto kDropBound = 20s;
#endif

class SharedFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LinuxPeersAvailable()) GTEST_SKIP() << LinuxPeersProblem();
  }
};

TEST_F(SharedFetch, SendsAPlainHttp10GetWithExactlyTheseHeaders) {
  ScriptedPeer server(Script::Answer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/a/b.jpg?x=1&y=%20"))), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port());
  const std::string agent = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
  if (kWireInOrder) {
    EXPECT_EQ(request, "GET /a/b.jpg?x=1&y=%20 HTTP/1.0\r\n" + host + "\r\n" + agent +
                           "\r\nAccept: */*\r\n\r\n");
    return;
  }
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /a/b.jpg?x=1&y=%20 HTTP/1.0");
  std::vector<std::string> lines;
  for (std::size_t at = request.find("\r\n") + 2; at < request.size();) {
    const std::size_t end = request.find("\r\n", at);
    if (end == at || end == std::string::npos) break;
    lines.push_back(request.substr(at, end - at));
    at = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Accept: */*", "Connection: Keep-Alive", host, agent}))
      << request;
}

TEST_F(SharedFetch, CredentialsInTheAddressGoAsBasicAuthorizationToItsOriginOnly) {
  ScriptedPeer elsewhere(Script::Answer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nthere"));
  ScriptedPeer server(
      Script()
          .Rule("GET /away", "HTTP/1.0 302 Found\r\nLocation: " + elsewhere.Url("/p") +
                                 "\r\nContent-Length: 0\r\n\r\n")
          .Rule("", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
          .Serve());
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

TEST_F(SharedFetch, EmptyAddressMakesNoRequest) {
  ScriptedPeer server(Script().Read());
  EXPECT_TRUE(FetchUrlBytes("").empty());
  EXPECT_EQ(CauseOf(FetchCompleteBody("")), "bad address");
  TempDir dir;
  EXPECT_EQ(CauseOf(DownloadUrlToFile("", dir.Path() / "v.mp4")), "bad address");
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST_F(SharedFetch, NeverReadsLocalFilesNorOtherProtocols) {
  ScriptedPeer server(Script()
                          .Rule("GET /ftp",
                                "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/etc/passwd\r\n"
                                "Content-Length: 5\r\n\r\nmoved")
                          .Rule("",
                                "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                                "Content-Length: 5\r\n\r\nmoved")
                          .Serve());
  TempDir dir;
  const fs::path target = dir.Path() / "copy";
  for (const std::string& url :
       {std::string("file:///etc/passwd"), server.Url("/file"), server.Url("/ftp")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(AsString(FetchUrlBytes(url)).find("root:"), std::string::npos);
    EXPECT_EQ(CauseOf(FetchCompleteBody(url)), "bad address");
    EXPECT_EQ(CauseOf(DownloadUrlToFile(url, target)), "bad address");
    EXPECT_TRUE(Entries(dir.Path()).empty());
  }
}

TEST_F(SharedFetch, CompleteBodyIsOnlyAWhole2xxAnswer) {
  ScriptedPeer server(
      Script()
          .Rule("GET /whole", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nwhole")
          .Rule("GET /empty", "HTTP/1.0 204 No Content\r\n\r\n")
          .Rule("GET /missing", "HTTP/1.0 404 Not Found\r\nContent-Length: 8\r\n\r\nnot here")
          .Rule("GET /moved", "HTTP/1.0 302 Found\r\nLocation: /whole\r\nContent-Length: 0\r\n\r\n")
          .Serve());
  ScriptedPeer toEnd(Script().Read().Send("HTTP/1.0 200 OK\r\n\r\nup to the close"));
  ScriptedPeer cut(Script().Read().Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\ncut"));
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/whole"))), ToBytes("whole"));
  EXPECT_EQ(Fetched(FetchCompleteBody(toEnd.Url("/to-end"))), ToBytes("up to the close"));
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/empty"))), Bytes{});
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/moved"))), ToBytes("whole"));
  const Result<Bytes> missing = FetchCompleteBody(server.Url("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(CauseOf(missing), "http status");
  EXPECT_EQ(missing.failure().httpStatus, 404);
  EXPECT_EQ(CauseOf(FetchCompleteBody(cut.Url("/cut"))), "reset");
  // The plain fetch still answers whatever came.
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/missing"))), "not here");
  EXPECT_EQ(AsString(FetchUrlBytes(cut.Url("/cut"))), "cut");
  // An error page is no video either, and makes no file.
  TempDir dir;
  const Status download = DownloadUrlToFile(server.Url("/missing"), dir.Path() / "v.mp4");
  ASSERT_FALSE(download);
  EXPECT_EQ(CauseOf(download), "http status");
  EXPECT_EQ(download.failure().httpStatus, 404);
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

// Nobody listens on the port: refused, before any file is made.
TEST_F(SharedFetch, ARefusedConnectionIsToldAsRefused) {
  const std::string url = "http://127.0.0.1:" + std::to_string(PeerFreePort()) + "/p";
  EXPECT_TRUE(FetchUrlBytes(url).empty());
  EXPECT_EQ(CauseOf(FetchCompleteBody(url)), "refused");
  TempDir dir;
  EXPECT_EQ(CauseOf(DownloadUrlToFile(url, dir.Path() / "v.mp4")), "refused");
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

// A video that cannot be written fails as the disk's, and asks the host for nothing.
TEST_F(SharedFetch, ADownloadIntoAFolderThatCannotBeWrittenAsksForNothing) {
  ScriptedPeer server(Script::Answer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  TempDir dir;
  MakeFile(dir.Path() / "file", "x");
  for (const fs::path& target : {dir.Path() / "missing" / "v.mp4", dir.Path() / "file" / "v.mp4"}) {
    const Status download = DownloadUrlToFile(server.Url("/v"), target);
    ASSERT_FALSE(download);
    EXPECT_EQ(CauseOf(download), "disk");
    EXPECT_FALSE(download.failure().detail.empty());
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"file"});
}

TEST_F(SharedFetch, APictureAnnouncedOverTheLimitIsRefusedAsTooLarge) {
  ScriptedPeer server(Script().Read().Send(
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kMaxPictureBytes + 1) + "\r\n\r\n" +
      std::string(4096, 'p')));
  EXPECT_EQ(CauseOf(FetchCompleteBody(server.Url("/announced"))), "too large");
}

TEST_F(SharedFetch, ABodyCutShortIsWhatArrivedButNoPictureAndNoVideo) {
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'p');
  ScriptedPeer closed(Script().Read().Send(head));
  // The client reads what was sent before the RST.
  ScriptedPeer reset(Script().Read().Send(head).Stall(300ms).Reset());
  for (const ScriptedPeer* server : {&closed, &reset}) {
    EXPECT_EQ(AsString(FetchUrlBytes(server->Url("/p"))), std::string(300, 'p'));
    const Result<Bytes> picture = FetchCompleteBody(server->Url("/p"));
    EXPECT_EQ(CauseOf(picture), "reset") << DetailOf(picture);
    TempDir dir;
    const fs::path target = dir.Path() / "video.mp4";
    MakeFile(target, "old");
    const Status video = DownloadUrlToFile(server->Url("/v"), target);
    EXPECT_EQ(CauseOf(video), "reset") << DetailOf(video);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
  }
}

TEST_F(SharedFetch, StalledServersAreDroppedAfterTheTimeOut) {
  const TransferSettings settings{.timeout = 1s};
  ScriptedPeer silent(Script().Read().Stall(20s));
  ScriptedPeer midBody(
      Script().Read().Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nv").Stall(20s));
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(FetchUrlBytes(silent.Url("/silent"), settings).empty());
  EXPECT_EQ(AsString(FetchUrlBytes(midBody.Url("/mid-body"), settings)), "v");
  const Status beforeAnswering =
      DownloadUrlToFile(silent.Url("/silent"), dir.Path() / "a.mp4", settings);
  EXPECT_EQ(CauseOf(beforeAnswering), "timed out") << DetailOf(beforeAnswering);
  const Status inTheBody =
      DownloadUrlToFile(midBody.Url("/mid-body"), dir.Path() / "b.mp4", settings);
  EXPECT_EQ(CauseOf(inTheBody), "timed out") << DetailOf(inTheBody);
  // Four transfers, each dropped a second or so after its last byte; without the time-out
  // each would wait out the server's 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDropBound);
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST_F(SharedFetch, SlowButSteadyTransfersAreNotCutButTheStallFloorHolds) {
  const std::string body(40, 's');
  ScriptedPeer steady(Script()
                          .Read()
                          .Send("HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n")
                          .SendSlowly(body, 4, 250ms));  // never a second without a byte
  TempDir dir;
  ASSERT_TRUE(DownloadUrlToFile(steady.Url("/v"), dir.Path() / "v.mp4", {.timeout = 1s}));
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), body);

  // Under 1 KiB in the floor's window (shortened here from 60 s) ends it all the same.
  ScriptedPeer trickle(Script()
                           .Read()
                           .Send("HTTP/1.0 200 OK\r\nContent-Length: 4000\r\n\r\n")
                           .SendSlowly(std::string(4000, 't'), 10, 100ms));
  EXPECT_EQ(CauseOf(DownloadUrlToFile(trickle.Url("/v"), dir.Path() / "t.mp4",
                                      {.timeout = 1s, .stallWindow = 1500ms})),
            "stalled");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"v.mp4"});
}

// One byte a second never lets the idle time-out fire, but it is far below 1 KiB in any
// window: in the header block or in the body, the transfer ends before the trickle does.
TEST_F(SharedFetch, ATrickleBelowTheFloorEndsAsFailed) {
  const TransferSettings settings{.stallWindow = 1s};
  ScriptedPeer head(
      Script().Read().SendSlowly("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 1, 1s));
  ScriptedPeer body(Script()
                        .Read()
                        .Send("HTTP/1.0 200 OK\r\nContent-Length: 30\r\n\r\n")
                        .SendSlowly(std::string(30, 'b'), 1, 1s));
  TempDir dir;
  const fs::path target = dir.Path() / "v.mp4";
  for (const ScriptedPeer* server : {&head, &body}) {
    EXPECT_EQ(CauseOf(FetchCompleteBody(server->Url("/p"), settings)), "stalled");
    EXPECT_LE(FetchUrlBytes(server->Url("/p"), settings).size(), 5u);
    EXPECT_EQ(CauseOf(DownloadUrlToFile(server->Url("/v"), target, settings)), "stalled");
    EXPECT_EQ(server->FinishedScripts(), 0);
  }
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST_F(SharedFetch, ASteadyTransferAboveTheFloorIsNotCut) {
  const TransferSettings settings{.stallWindow = 1s};
  const std::string body(8 * 1536, 'q');
  ScriptedPeer server(
      Script()
          .Read()
          .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")
          .SendSlowly(body, 1536, 400ms));  // 1.5 KiB every 0.4 s, 3.2 s in all
  TempDir dir;
  EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/p"), settings)), ToBytes(body));
  ASSERT_TRUE(DownloadUrlToFile(server.Url("/v"), dir.Path() / "v.mp4", settings));
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), body);
}

// 20 KiB a second, far above the stall floor, for 3.2 s: only the whole transfer's limit
// (shortened here from 10 minutes) ends it, and only a picture has one.
TEST_F(SharedFetch, APictureOutlastingItsTimeLimitFailsAVideoDoesNot) {
  const std::string body(16 * 4096, 't');
  ScriptedPeer host(
      Script()
          .Read()
          .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")
          .SendSlowly(body, 4096, 200ms));
  const TransferSettings limited{.stallWindow = 1s, .timeLimit = 1s};
  EXPECT_EQ(CauseOf(FetchCompleteBody(host.Url("/p"), limited)), "stalled");
  const Bytes partial = FetchUrlBytes(host.Url("/p"), limited);
  EXPECT_GT(partial.size(), 0u) << "what arrived before the cut is the answer";
  EXPECT_LT(partial.size(), body.size());

  TempDir dir;
  ASSERT_TRUE(DownloadUrlToFile(host.Url("/v"), dir.Path() / "v.mp4", limited));
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), body);
  EXPECT_EQ(Fetched(FetchCompleteBody(host.Url("/p"), {.stallWindow = 1s})), ToBytes(body))
      << "the limit's own default is ten minutes";
}

std::string Chunked(const std::string& body, std::size_t piece) {
  std::string encoded;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    encoded += size + part + "\r\n";
  }
  return encoded + "0\r\n\r\n";
}

struct Progress {
  std::vector<std::uint64_t> received;
  std::vector<std::optional<std::uint64_t>> announced;
};

// The counts rise piece by piece to the file's size; the length is the final answer's, after
// a redirect that announced one of its own, and none when the answer gave none.
TEST_F(SharedFetch, ADownloadReportsItsProgressWithTheAnnouncedLength) {
  const std::string body = RandomBytes(3 * 1024 * 1024 + 7, 3);
  const std::string length = std::to_string(body.size());
  ScriptedPeer server(
      Script()
          .Rule("GET /moved",
                "HTTP/1.1 302 Found\r\nLocation: /length\r\nContent-Length: 5\r\n\r\nmoved")
          .Rule("GET /length", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + body)
          .Rule("GET /chunked",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(body, 100000))
          .Serve());
  ScriptedPeer closing(Script().Read().Send("HTTP/1.0 200 OK\r\n\r\n" + body));
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::uint64_t> announced;
  };
  const Case cases[] = {
      {"a length after a redirect", server.Url("/moved"), body.size()},
      {"chunked", server.Url("/chunked"), std::nullopt},
      {"up to the close", closing.Url("/v"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.Path() / "v.mp4";
    Progress progress;
    ASSERT_TRUE(DownloadUrlToFile(c.url, target, {},
                                  [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                                    progress.received.push_back(received);
                                    progress.announced.push_back(total);
                                  }));
    EXPECT_TRUE(ReadFile(target) == body);
    ASSERT_GT(progress.received.size(), 1u) << "told piece by piece";
    EXPECT_LT(progress.received.size(), body.size() / 1024) << "not byte by byte";
    EXPECT_GT(progress.received.front(), 0u);
    for (std::size_t i = 1; i < progress.received.size(); ++i) {
      EXPECT_GT(progress.received[i], progress.received[i - 1]);
    }
    EXPECT_EQ(progress.received.back(), fs::file_size(target));
    EXPECT_EQ(progress.announced,
              std::vector<std::optional<std::uint64_t>>(progress.announced.size(), c.announced));
  }
  // Without a callback the download is what it was.
  TempDir dir;
  ASSERT_TRUE(DownloadUrlToFile(server.Url("/length"), dir.Path() / "v.mp4"));
  EXPECT_EQ(fs::file_size(dir.Path() / "v.mp4"), body.size());
}

// A picture and a video end at the announced length as WebRequest's body does, whole, while
// the server keeps its connection open; the progress ends at that length.
TEST_F(SharedFetch, TheBodiesEndAtTheirAnnouncedLength) {
  ScriptedPeer host(
      Script().Read().Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n0123456789").Stall(20s));
  const TransferSettings settings{.timeout = 15s};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FetchUrlBytes(host.Url("/p"), settings), ToBytes("012"));
  EXPECT_EQ(Fetched(FetchCompleteBody(host.Url("/p"), settings)), ToBytes("012"));
  TempDir dir;
  std::vector<std::uint64_t> received;
  ASSERT_TRUE(DownloadUrlToFile(host.Url("/v"), dir.Path() / "v.mp4", settings,
                                [&](std::uint64_t count, std::optional<std::uint64_t> total) {
                                  received.push_back(count);
                                  EXPECT_EQ(total, 3u);
                                }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), "012");
  EXPECT_EQ(received, std::vector<std::uint64_t>{3});
}

// Header blocks of 10 MB, in one line or in many: no picture and no video. Windows' WinHttp
// refuses a block over its 64 KiB limit (WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE); Wine 8's
// cuts a long line short and takes the answer, and spends minutes on the many lines.
TEST_F(SharedFetch, AHugeHeaderBlockIsNoPicture) {
  std::string manyLines = "HTTP/1.0 200 OK\r\n";
  for (int i = 0; manyLines.size() < 10'000'000; ++i) {
    manyLines += "X-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
  }
  struct Case {
    const char* name;
    std::string answer;
    bool wineTakesIt;
    bool wineTakesMinutes;
  };
  const Case cases[] = {
      {"one line",
       "HTTP/1.0 200 OK\r\nX-Big: " + std::string(10'000'000, 'x') +
           "\r\nContent-Length: 2\r\n\r\nok",
       true, false},
      {"many lines", manyLines + "Content-Length: 2\r\n\r\nok", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wineTakesMinutes && UnderWine()) continue;
    ScriptedPeer server(Script().Read().Send(c.answer));
    TempDir dir;
    if (c.wineTakesIt && UnderWine()) {
      EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/p"))), ToBytes("ok"));
      continue;
    }
    EXPECT_EQ(Fetched(FetchCompleteBody(server.Url("/p"))), std::nullopt);
    EXPECT_FALSE(DownloadUrlToFile(server.Url("/v"), dir.Path() / "v.mp4"));
    EXPECT_TRUE(Entries(dir.Path()).empty());
  }
}

}  // namespace
}  // namespace xhs::test
