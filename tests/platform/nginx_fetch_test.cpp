// The fetches against nginx, one set of cases for both OSes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/fetch.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#ifdef _WIN32
#include "support/peers.hpp"
#else
#include "support/nginx_server.hpp"
#endif

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Under Wine nginx runs on the Linux side, serving a folder made there.
class Site {
 public:
  using Server = NginxPeer;
  static std::optional<std::string> Missing() {
    if (LinuxPeersAvailable()) return std::nullopt;
    return LinuxPeersProblem();
  }
  void Write(const std::string& name, const std::string& bytes) {
    PeerWriteFile(root_ + "/" + name, bytes);
  }
  std::unique_ptr<Server> Start(std::string_view locations) {
    return std::make_unique<Server>(root_, locations);
  }

 private:
  std::string root_ = PeerFolder();
};
#else
class Site {
 public:
  using Server = NginxServer;
  static std::optional<std::string> Missing() { return std::nullopt; }
  void Write(const std::string& name, const std::string& bytes) {
    MakeFile(root_.Path() / name, bytes);
  }
  std::unique_ptr<Server> Start(std::string_view locations) {
    return std::make_unique<Server>(root_.Path(), locations);
  }

 private:
  TempDir root_;
};
#endif

constexpr std::string_view kLocations =
    "    location = /moved { return 302 /picture.webp; }\n"
    "    location = /moved-twice { return 301 /moved; }\n"
    "    location = /loop { return 302 /loop; }\n"
    "    location = /moved-video { return 307 /video.mp4; }\n"
    "    error_page 404 /404.html;\n"
    "    location = /404.html { internal; return 404 'no such picture'; }\n";

// nginx serving a picture, an empty file, a large video, redirects and 404s from a folder
// made for the test.
class NginxFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Site::Missing()) return;
    picture_ = new std::string(RandomBytes(200 * 1024 + 17, 1));
    video_ = new std::string(RandomBytes(24 * 1024 * 1024 + 5, 2));
    site_ = std::make_unique<Site>();
    site_->Write("picture.webp", *picture_);
    site_->Write("empty.webp", "");
    site_->Write("video.mp4", *video_);
    nginx_ = site_->Start(kLocations);
  }
  static void TearDownTestSuite() {
    nginx_.reset();
    site_.reset();
    delete picture_;
    delete video_;
  }
  void SetUp() override {
    if (const std::optional<std::string> missing = Site::Missing()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(nginx_->Running());
  }

  static std::string Url(std::string_view path) { return nginx_->Url(path); }

  static inline std::unique_ptr<Site> site_;
  static inline std::unique_ptr<Site::Server> nginx_;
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

TEST_F(NginxFetch, ACompleteBodyIsOnlyAWhole2xxAnswer) {
  std::optional<Bytes> picture = Fetched(FetchCompleteBody(Url("/moved-twice")));
  ASSERT_TRUE(picture);
  EXPECT_EQ(AsString(*picture), *picture_);
  std::optional<Bytes> empty = Fetched(FetchCompleteBody(Url("/empty.webp")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(FetchCompleteBody(Url("/missing.webp"))) << "an error page is no picture";
  EXPECT_EQ(CauseOf(FetchCompleteBody(Url("/missing.webp"))), "http status");
  EXPECT_EQ(CauseOf(FetchCompleteBody(Url("/loop"))), "too many redirects");
  EXPECT_FALSE(FetchCompleteBody(""));
}

TEST_F(NginxFetch, DownloadStreamsTheWholeFileAndFollowsRedirects) {
  TempDir dir;
  const fs::path target = dir.Path() / "video.mp4";
  ASSERT_TRUE(DownloadUrlToFile(Url("/moved-video"), target));
  EXPECT_EQ(fs::file_size(target), video_->size());
  EXPECT_TRUE(ReadFile(target) == *video_);
  // A complete empty answer is no file: the whole one stays.
  EXPECT_EQ(CauseOf(DownloadUrlToFile(Url("/empty.webp"), target)), "empty answer");
  EXPECT_TRUE(ReadFile(target) == *video_);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
  EXPECT_FALSE(DownloadUrlToFile(Url("/empty.webp"), dir.Path() / "empty.mp4"));
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
}

TEST_F(NginxFetch, DownloadOfAnErrorPageWritesNothingAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path target = dir.Path() / "video.mp4";
  EXPECT_FALSE(DownloadUrlToFile(Url("/missing.mp4"), target));
  EXPECT_TRUE(Entries(dir.Path()).empty());
  MakeFile(target, "old video");
  EXPECT_FALSE(DownloadUrlToFile(Url("/missing.mp4"), target));
  EXPECT_EQ(CauseOf(DownloadUrlToFile(Url("/loop"), target)), "too many redirects");
  EXPECT_EQ(ReadFile(target), "old video");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
}

TEST_F(NginxFetch, DownloadIntoAMissingFolderFails) {
  TempDir dir;
  EXPECT_EQ(CauseOf(DownloadUrlToFile(Url("/picture.webp"), dir.Path() / "no" / "video.mp4")),
            "disk");
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

}  // namespace
}  // namespace xhs::test
