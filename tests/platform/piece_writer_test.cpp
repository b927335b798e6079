// A download's writer: the stream whole on disk in pieces of its size, a failed write told
// with its cause and ending the download, and an early end leaving nothing behind; with a
// TempFile and real downloads over the scripted peer.
#include "platform/piece_writer.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fetch.hpp"
#include "platform/temp_file.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kPiece = kWritePieceBytes;

const std::uint8_t* BytesOf(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The pieces a writer hands to a real TempFile, as they go.
struct RecordedFile {
  TempFile file;
  std::vector<std::size_t> sizes;
  std::vector<std::thread::id> threads;

  PieceSink Sink() {
    return [this](const char* data, std::size_t size) {
      sizes.push_back(size);
      threads.push_back(std::this_thread::get_id());
      return file.Write(data, size);
    };
  }
};

TEST(PieceWriter, WritesTheStreamWholeInPiecesOfItsSize) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t step;  // bytes per Append
  };
  const Case cases[] = {
      {"as libcurl hands it over", 3 * kPiece + 12345, 16 * 1024},
      {"in one call of several pieces", 5 * kPiece + 1, 5 * kPiece + 1},
      {"in odd steps, ending on a piece", 2 * kPiece, 4099},
      {"shorter than a piece", 1000, 7},
      {"more pieces than buffers", (kWriteBuffers + 3) * kPiece + 3, 100 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string body = RandomBytes(c.size, 7);
    RecordedFile recorded;
    ASSERT_TRUE(recorded.file.Open(dir.Path() / "v.mp4"));
    {
      PieceWriter writer(recorded.Sink());
      for (std::size_t at = 0; at < body.size(); at += c.step) {
        ASSERT_TRUE(writer.Append(BytesOf(body) + at, std::min(c.step, body.size() - at)));
      }
      ASSERT_TRUE(writer.Finish());
    }
    std::vector<std::size_t> pieces(c.size / kPiece, kPiece);
    if (c.size % kPiece != 0) pieces.push_back(c.size % kPiece);
    EXPECT_EQ(recorded.sizes, pieces);
    // A stream of one piece costs no thread; a longer one is written beside its arrival.
    for (const std::thread::id thread : recorded.threads) {
      EXPECT_EQ(thread == std::this_thread::get_id(), c.size < kPiece);
    }
    ASSERT_TRUE(recorded.file.Commit());
    EXPECT_TRUE(ReadFile(dir.Path() / "v.mp4") == body);
  }
}

// A download that ends before its last piece (broken off, refused by its sink) drops what
// it held: the writer's thread ends, and the file is never committed.
TEST(PieceWriter, AnEarlyEndDropsWhatWasNotWritten) {
  TempDir dir;
  const std::string body = RandomBytes(kWriteBuffers * kPiece + kPiece / 2, 8);
  {
    RecordedFile recorded;
    ASSERT_TRUE(recorded.file.Open(dir.Path() / "v.mp4"));
    PieceWriter writer(recorded.Sink());
    ASSERT_TRUE(writer.Append(BytesOf(body), body.size()));
  }
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

class PieceWriterDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LinuxPeersAvailable()) GTEST_SKIP() << LinuxPeersProblem();
  }
};

// Cut off after a few pieces, some of them on disk and some still with the writer: the
// download fails for the transfer's reason, and the old file stays alone in its folder.
TEST_F(PieceWriterDownload, ABrokenOffDownloadLeavesTheOldFile) {
  const std::string body = RandomBytes(4 * kPiece, 9);
  ScriptedPeer server(
      Script()
          .Read()
          .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")
          .Send(body.substr(0, 2 * kPiece + 100))
          .Stall(std::chrono::milliseconds(200))
          .Reset());
  TempDir dir;
  MakeFile(dir.Path() / "v.mp4", "old");
  std::uint64_t told = 0;
  const Status download = DownloadUrlToFile(
      server.Url("/v"), dir.Path() / "v.mp4", {},
      [&](std::uint64_t received, std::optional<std::uint64_t>) { told = received; });
  EXPECT_EQ(CauseOf(download), "reset") << DetailOf(download);
  EXPECT_EQ(told, 2 * kPiece + 100) << "what arrived, written or not";
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"v.mp4"});
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), "old");
}

#ifndef _WIN32
// The file may grow to limit bytes in this scope (RLIMIT_FSIZE): a write past it fails
// with EFBIG, as on a full disk, rather than raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = limit;
    set_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool set_ = false;
};

TEST(PieceWriter, AFailedWriteIsToldWithItsCauseAndEndsTheStream) {
  TempDir dir;
  const std::string body = RandomBytes((kWriteBuffers + 4) * kPiece, 10);
  RecordedFile recorded;
  ASSERT_TRUE(recorded.file.Open(dir.Path() / "v.mp4"));
  Status outcome;
  {
    const FileSizeLimit limit(kPiece + kPiece / 2);
    ASSERT_TRUE(limit.Set());
    PieceWriter writer(recorded.Sink());
    // The writer's failure reaches the stream while it still arrives, not only at its end.
    std::size_t at = 0;
    for (; at < body.size() && outcome.ok(); at += 16 * 1024) {
      outcome = writer.Append(BytesOf(body) + at, 16 * 1024);
    }
    EXPECT_LT(at, body.size());
    if (outcome.ok()) outcome = writer.Finish();
    // Once failed, every later step says so.
    const Status again = writer.Finish();
    EXPECT_EQ(CauseOf(again), "disk");
  }
  EXPECT_EQ(CauseOf(outcome), "disk");
  EXPECT_NE(DetailOf(outcome).find("File too large"), std::string::npos) << DetailOf(outcome);
  EXPECT_LE(recorded.sizes.size(), 2u) << "nothing written after the failure";
  EXPECT_FALSE(recorded.file.Commit());
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST_F(PieceWriterDownload, AFailedWriteFailsTheDownloadWithItsCause) {
  const std::string body = RandomBytes(6 * kPiece, 11);
  ScriptedPeer server(Script::Answer(
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  TempDir dir;
  MakeFile(dir.Path() / "v.mp4", "old");
  Status download;
  {
    const FileSizeLimit limit(2 * kPiece + 1);
    ASSERT_TRUE(limit.Set());
    download = DownloadUrlToFile(server.Url("/v"), dir.Path() / "v.mp4");
  }
  EXPECT_EQ(CauseOf(download), "disk");
  EXPECT_NE(DetailOf(download).find("File too large"), std::string::npos) << DetailOf(download);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"v.mp4"});
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), "old");
}
#endif

}  // namespace
}  // namespace xhs::test
