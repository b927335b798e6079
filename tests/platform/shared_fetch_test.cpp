// The fetches against the scripted peer that both OSes share: the picture's time limit, a
// video's progress, header blocks no picture comes with.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/fetch.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SharedFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LinuxPeersAvailable()) GTEST_SKIP() << LinuxPeersProblem();
  }
};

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
  EXPECT_EQ(Fetched(FetchCompleteBody(host.Url("/p"), limited)), std::nullopt);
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
