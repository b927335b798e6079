// The jobs for notes as the service serves them now, on both OSes: a video from its stream
// (the master address, then each mirror), a live photo's clip beside its picture, and
// pictures named by what they hold. Real transports against nginx and a scripted host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "notes/download_jobs.hpp"
#include "notes/recording_window.hpp"
#include "platform/md5.hpp"
#include "support/nginx_server.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/wait.hpp"
#ifndef _WIN32
#include "support/loopback.hpp"
#include "support/process.hpp"
#endif

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kJpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s + RandomBytes(30000, 1);
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s + RandomBytes(20000, 2);
const std::string kUnknown = "\0\0"s + RandomBytes(10000, 3);

std::string VideoBody(unsigned seed) {
  return RandomBytes(200 * 1024 + seed, 10 + seed);
}

std::string RequestTarget(const std::string& request) {
  const auto first = request.find(' ');
  return request.substr(first + 1, request.find(' ', first + 1) - first - 1);
}

std::vector<std::string> Targets(const ScriptedServer& server) {
  std::vector<std::string> targets;
  for (const std::string& request : server.Requests()) targets.push_back(RequestTarget(request));
  return targets;
}

std::string ClosedHostUrl(const std::string& path) {
  int port;
  {
    ScriptedServer gone([](ScriptedConnection&) {});
    port = gone.Port();
  }
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A video job's events: its start, whatever progress it showed, its verdict and the clear.
void ExpectVideoEvents(const RecordingWindow& window, const std::string& verdict) {
  ASSERT_TRUE(window.WaitForEvent("clear"));
  const std::vector<std::string> events = window.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "caption:开始下载视频");
  EXPECT_EQ(events[events.size() - 2], "caption:" + verdict);
  EXPECT_EQ(events.back(), "clear");
  for (std::size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i].rfind("caption:正在下载视频：", 0), 0u) << events[i];
  }
}

// One nginx for the suite serves the videos, the clip and the pictures; a scripted host
// cuts every answer short of the length it announced.
class MediaJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new TempDir;
    for (unsigned i = 0; i < 3; ++i) {
      // Appended, not "v" + ...: GCC 12 warns falsely (-Wrestrict) about the insert that
      // operator+ makes at -O2 (its bug 105329).
      std::string name = "v";
      name += std::to_string(i);
      name += ".mp4";
      MakeFile(site_->Path() / name, VideoBody(i));
    }
    MakeFile(site_->Path() / "clip.mp4", VideoBody(7));
    MakeFile(site_->Path() / "empty.mp4", "");
    MakeFile(site_->Path() / "empty!nd_dft_wlteh_jpg_3", "");
    MakeFile(site_->Path() / "live!nd_dft_wlteh_jpg_3", kJpeg);
    MakeFile(site_->Path() / "still!nd_dft_wlteh_jpg_3", kPng);
    MakeFile(site_->Path() / "odd!nd_dft_wlteh_webp_3", kUnknown);
    nginx_ = new NginxServer(site_->Path());
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete site_;
  }
  void SetUp() override {
    ASSERT_TRUE(nginx_->Running());
    settings_.downloadRoot = dir_.Path() / "root";
    settings_.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 24}; };
  }

  static std::string Url(const std::string& path) { return nginx_->Url(path); }
  fs::path Folder() {
    PrepareDownloads(settings_);
    return BatchFolder(settings_);
  }

  static inline TempDir* site_ = nullptr;
  static inline NginxServer* nginx_ = nullptr;
  TempDir dir_;
  Settings settings_;
  ScriptedServer cut_{[](ScriptedConnection& connection) {
    if (connection.ReadRequest().empty()) return;
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\nConnection: close\r\n\r\n" +
                    std::string(5000, 'c'));
  }};
};

TEST_F(MediaJobs, StreamVideoComesFromTheFirstAddressThatGivesAWholeFile) {
  // Answers anything, so that a request for an address after the one that served shows.
  ScriptedServer later([](ScriptedConnection& connection) {
    if (connection.ReadRequest().empty()) return;
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nlater");
  });
  const struct {
    const char* what;
    VideoStream stream;
    std::string body;
  } cases[] = {
      {"the master", {Url("/v0.mp4"), {later.Url("/m1")}}, VideoBody(0)},
      {"master 404: the first mirror",
       {Url("/missing.mp4"), {Url("/v1.mp4"), later.Url("/m2")}},
       VideoBody(1)},
      {"master and first mirror cut short: the second mirror",
       {cut_.Url("/master"), {cut_.Url("/mirror1"), Url("/v2.mp4"), later.Url("/m3")}},
       VideoBody(2)},
      {"an empty master: the mirror", {"", {Url("/v1.mp4")}}, VideoBody(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    settings_.downloadRoot = dir.Path() / "root";
    const fs::path folder = Folder();
    // Named by the master address, whichever served it; an older file of the name replaced.
    const fs::path file = folder / (Md5Hex(c.stream.masterUrl) + ".mp4");
    MakeFile(file, "an older download");
    RecordingWindow& window = RecordingWindow::Leaked();
    window.Tally()->BeginVideo();
    StartStreamVideoJob(c.stream, folder, settings_, window.Tally());
    ExpectVideoEvents(window, "下载完成");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{file.filename().string()});
    EXPECT_TRUE(ReadFile(file) == c.body);
  }
  EXPECT_EQ(later.ConnectionCount(), 0);
  EXPECT_EQ(Targets(cut_), (std::vector<std::string>{"/master", "/mirror1"}));
}

TEST_F(MediaJobs, StreamVideoThatNoAddressGivesLeavesNoFile) {
  const VideoStream stream{
      Url("/missing.mp4"),
      {cut_.Url("/mirror1"), "", ClosedHostUrl("/mirror3"), "file:///etc/hosts"}};
  RecordingWindow& window = RecordingWindow::Leaked();
  window.Tally()->BeginVideo();
  StartStreamVideoJob(stream, Folder(), settings_, window.Tally());
  ExpectVideoEvents(window, "下载失败");
  // Not even the dated folder stays, nor a temporary file in it.
  EXPECT_EQ(Entries(dir_.Path() / "root"), std::vector<std::string>{});
  EXPECT_EQ(Targets(cut_), std::vector<std::string>{"/mirror1"});

  // An earlier copy under the name stays as it was.
  const fs::path folder = Folder();
  const fs::path file = folder / (Md5Hex(stream.masterUrl) + ".mp4");
  MakeFile(file, "complete");
  RecordingWindow& again = RecordingWindow::Leaked();
  again.Tally()->BeginVideo();
  StartStreamVideoJob(stream, folder, settings_, again.Tally());
  ExpectVideoEvents(again, "下载失败");
  EXPECT_EQ(Entries(folder), std::vector<std::string>{file.filename().string()});
  EXPECT_EQ(ReadFile(file), "complete");
}

#ifndef _WIN32
// WinHttp trusts only the certificate store, so this one stays with libcurl: the rule is the
// transports' own, and the platform tests hold it on both.
TEST_F(MediaJobs, StreamMasterRedirectedFromHttpsDownToHttpIsNotFollowed) {
  TempDir secureSite;
  ASSERT_TRUE(MakeCertificate(secureSite.Path(), {"localhost"}));
  ScriptedServer plain([](ScriptedConnection& connection) {
    if (connection.ReadRequest().empty()) return;
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nplain answer");
  });
  std::unique_ptr<NginxServer> secure;
  std::string https;
  for (int attempt = 0; attempt < 3 && !(secure && secure->Running()); ++attempt) {
    const int port = FreeLoopbackPort();
    https = "https://127.0.0.1:" + std::to_string(port);
    secure = std::make_unique<NginxServer>(
        secureSite.Path(), "listen 127.0.0.1:" + std::to_string(port) + " ssl;\n" +
                               "ssl_certificate " + (secureSite.Path() / "cert.pem").string() +
                               ";\n" + "ssl_certificate_key " +
                               (secureSite.Path() / "key.pem").string() + ";\n" +
                               "location = /master { return 302 " + plain.Url("/down") + "; }\n");
  }
  ASSERT_TRUE(secure->Running());
  settings_.transfer.trustFile = (secureSite.Path() / "cert.pem").string();
  const VideoStream stream{https + "/master", {Url("/v1.mp4")}};
  const fs::path folder = Folder();
  RecordingWindow& window = RecordingWindow::Leaked();
  window.Tally()->BeginVideo();
  StartStreamVideoJob(stream, folder, settings_, window.Tally());
  ExpectVideoEvents(window, "下载完成");
  EXPECT_TRUE(ReadFile(folder / (Md5Hex(stream.masterUrl) + ".mp4")) == VideoBody(1));
  EXPECT_EQ(plain.ConnectionCount(), 0);
}
#endif

// A live photo is two files, paired by name: the picture's digest with the picture's
// extension and with ".mp4". The clip keeps the stream rule; a still picture is as before.
TEST_F(MediaJobs, LivePictureSavesItsClipBesideIt) {
  const fs::path folder = Folder();
  const std::string live = Url("/live!nd_dft_wlteh_jpg_3");
  const std::string still = Url("/still!nd_dft_wlteh_jpg_3");
  const VideoStream clip{Url("/missing.mp4"), {Url("/clip.mp4")}};
  MakeFile(folder / (Md5Hex(live) + ".mp4"), "an older clip");
  RecordingWindow& window = RecordingWindow::Leaked();
  window.Tally()->BeginPictures(3);
  StartImageJob(live, folder, {}, window.Tally(), &clip);
  StartImageJob(still, folder, {}, window.Tally());
  ASSERT_TRUE(window.WaitForEvent("caption:下载完成"));
  EXPECT_EQ(window.Captions(),
            (std::vector<std::string>{"开始下载图片：0/3", "正在下载：1/3", "正在下载：2/3",
                                      "正在下载：3/3", "下载完成"}));
  std::vector<std::string> names = {Md5Hex(live) + ".jpg", Md5Hex(live) + ".mp4",
                                    Md5Hex(still) + ".png"};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Entries(folder), names);
  EXPECT_TRUE(ReadFile(folder / (Md5Hex(live) + ".jpg")) == kJpeg);
  EXPECT_TRUE(ReadFile(folder / (Md5Hex(live) + ".mp4")) == VideoBody(7));
  EXPECT_TRUE(ReadFile(folder / (Md5Hex(still) + ".png")) == kPng);
}

// Each half of a live photo stands alone: a clip that fails leaves its picture, and a clip is
// tried also when its picture failed.
TEST_F(MediaJobs, EachHalfOfALivePhotoIsSavedOrNotOnItsOwn) {
  const std::string live = Url("/live!nd_dft_wlteh_jpg_3");
  const std::string gone = Url("/gone!nd_dft_wlteh_jpg_3");
  const struct {
    const char* what;
    std::string picture;
    VideoStream clip;
    std::vector<std::string> names;
  } cases[] = {
      {"the clip fails", live, {cut_.Url("/clip"), {Url("/missing.mp4")}}, {Md5Hex(live) + ".jpg"}},
      {"the picture fails", gone, {Url("/clip.mp4"), {}}, {Md5Hex(gone) + ".mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    settings_.downloadRoot = dir.Path() / "root";
    const fs::path folder = Folder();
    RecordingWindow& window = RecordingWindow::Leaked();
    window.Tally()->BeginPictures(2);
    StartImageJob(c.picture, folder, {}, window.Tally(), &c.clip);
    ASSERT_TRUE(window.WaitForEvent("caption:部分下载失败：1/2"));
    EXPECT_EQ(window.Captions(), (std::vector<std::string>{"开始下载图片：0/2", "正在下载：1/2",
                                                           "正在下载：2/2", "部分下载失败：1/2"}));
    EXPECT_EQ(Entries(folder), c.names);
  }
  EXPECT_EQ(Targets(cut_), std::vector<std::string>{"/clip"});
}

// A whole 2xx answer without a byte is a failed file, never an empty one: a picture, a live
// photo's clip and a video alike; a video's next mirror is tried, and a file of the name stays.
TEST_F(MediaJobs, AnEmptyAnswerIsAFailedFileNeverAnEmptyOne) {
  ScriptedServer empty([](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.find("GET /no-content") == 0) {
      connection.Send("HTTP/1.1 204 No Content\r\n\r\n");
    } else if (request.find("GET /closed") == 0) {
      connection.Send("HTTP/1.0 200 OK\r\n\r\n");  // no length: the body ends at the close
    } else {
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  });
  const fs::path folder = Folder();
  const std::string pictures[] = {Url("/empty!nd_dft_wlteh_jpg_3"), empty.Url("/no-content"),
                                  empty.Url("/closed"), empty.Url("/length-0")};
  for (const std::string& address : pictures) {
    SCOPED_TRACE(address);
    const Status saved = ImageJob(address, folder);
    EXPECT_EQ(CauseOf(saved), "empty answer");
    EXPECT_EQ(DetailOf(saved), "empty answer");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{});
  }
  const fs::path earlier = folder / (Md5Hex(pictures[0]) + ".webp");
  MakeFile(earlier, "an earlier picture");
  EXPECT_FALSE(ImageJob(pictures[0], folder));
  EXPECT_EQ(ReadFile(earlier), "an earlier picture");
  fs::remove(earlier);

  // Through the jobs: the tally hears why, and the dated folder goes with its last job.
  RecordingWindow& window = RecordingWindow::Leaked();
  window.Tally()->BeginPictures(1);
  StartImageJob(pictures[1], folder, {}, window.Tally());
  ASSERT_TRUE(window.WaitForEvent("caption:下载失败"));
  const FileFailures failures = window.Tally()->Failures();
  ASSERT_TRUE(failures.last);
  EXPECT_EQ(failures.last->cause, FailureCause::kEmptyAnswer);
  EXPECT_FALSE(fs::exists(folder));

  // A live photo's empty clip leaves its picture alone.
  const std::string live = Url("/live!nd_dft_wlteh_jpg_3");
  const VideoStream emptyClip{Url("/empty.mp4"), {}};
  const fs::path liveFolder = Folder();
  RecordingWindow& liveWindow = RecordingWindow::Leaked();
  liveWindow.Tally()->BeginPictures(2);
  StartImageJob(live, liveFolder, {}, liveWindow.Tally(), &emptyClip);
  ASSERT_TRUE(liveWindow.WaitForEvent("caption:部分下载失败：1/2"));
  EXPECT_EQ(Entries(liveFolder), std::vector<std::string>{Md5Hex(live) + ".jpg"});

  // A video: an empty master gives way to its mirror; empty everywhere, it fails and an
  // older file of its name stays as it was.
  const struct {
    const char* what;
    VideoStream stream;
    const char* verdict;
    std::string body;
  } videos[] = {
      {"empty master, whole mirror",
       {Url("/empty.mp4"), {Url("/v1.mp4")}},
       "下载完成",
       VideoBody(1)},
      {"empty master and mirror",
       {empty.Url("/v.mp4"), {Url("/empty.mp4")}},
       "下载失败",
       "an older download"},
  };
  for (const auto& c : videos) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    settings_.downloadRoot = dir.Path() / "root";
    const fs::path videoFolder = Folder();
    const fs::path file = videoFolder / (Md5Hex(c.stream.masterUrl) + ".mp4");
    MakeFile(file, "an older download");
    RecordingWindow& videoWindow = RecordingWindow::Leaked();
    videoWindow.Tally()->BeginVideo();
    StartStreamVideoJob(c.stream, videoFolder, settings_, videoWindow.Tally());
    ExpectVideoEvents(videoWindow, c.verdict);
    EXPECT_EQ(Entries(videoFolder), std::vector<std::string>{file.filename().string()});
    EXPECT_TRUE(ReadFile(file) == c.body);
  }
}

// The extension is the body's; the digest, and replacing a file of the same name, as ever.
TEST_F(MediaJobs, PicturesAreNamedByWhatTheyHold) {
  const fs::path folder = Folder();
  const struct {
    std::string address;
    std::string extension;
    const std::string* body;
  } cases[] = {
      {Url("/live!nd_dft_wlteh_jpg_3"), ".jpg", &kJpeg},
      {Url("/still!nd_dft_wlteh_jpg_3"), ".png", &kPng},
      {Url("/odd!nd_dft_wlteh_webp_3"), ".webp", &kUnknown},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    const fs::path file = folder / (Md5Hex(c.address) + c.extension);
    MakeFile(file, "an older picture");
    EXPECT_TRUE(ImageJob(c.address, folder)) << c.address;
    // The same address again still gives the one name.
    EXPECT_TRUE(ImageJob(c.address, folder)) << c.address;
    EXPECT_TRUE(ReadFile(file) == *c.body) << c.address;
    names.push_back(file.filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Entries(folder), names);
}

// A window may close while its video still arrives: the job holds the tally, never the
// window, and goes on to save the file; what it reports afterwards reaches no one.
TEST_F(MediaJobs, AVideoStillArrivingOutlivesItsWindow) {
  std::atomic<bool> asked{false};
  std::atomic<bool> windowGone{false};
  ScriptedServer slow([&](ScriptedConnection& connection) {
    if (connection.ReadRequest().empty()) return;
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhalf ");
    asked = true;
    WaitUntil([&] { return windowGone.load(); });
    connection.Send("whole");
  });
  const VideoStream stream{slow.Url("/v.mp4"), {}};
  const fs::path folder = Folder();
  std::weak_ptr<DownloadTally> tally;
  {
    RecordingWindow window;
    tally = window.Tally();
    window.Tally()->BeginVideo();
    StartStreamVideoJob(stream, folder, settings_, window.Tally());
    ASSERT_TRUE(WaitUntil([&] { return asked.load(); }));
  }
  windowGone = true;
  // The job's end lets go of the last hold on the tally.
  ASSERT_TRUE(WaitUntil([&] { return tally.expired(); }));
  EXPECT_EQ(ReadFile(folder / (Md5Hex(stream.masterUrl) + ".mp4")), "half whole");
}

}  // namespace
}  // namespace xhs::test
