#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "notes/download_jobs.hpp"
#include "notes/recording_window.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Jobs cannot be waited for: poll what they leave behind, with a generous deadline.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds deadline = 60s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string PictureBody(std::string_view path) {
  std::string body = "picture " + std::string(path) + "\n";
  while (body.size() < 6000) body += body;
  return body;
}

// Counts how many requests of one kind are open at once. Responses end by closing, and the
// script leaves before the close, so the client cannot start its next request earlier.
struct OpenCounter {
  std::atomic<int> open{0};
  std::atomic<int> peak{0};
  void Enter() {
    const int now = ++open;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void Leave() { --open; }
};

// Whether the jobs were taken in start order, kPictureWorkers at a time: when the request
// of job j arrives, at least j - 3 of the jobs before it must have been answered, since a
// worker takes a job only once its last one is done.
class StartOrder {
 public:
  explicit StartOrder(std::size_t jobs) : answered_(jobs, false) {}
  void Arrived(std::size_t job) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto before = std::count(answered_.begin(), answered_.begin() + job, true);
    if (before + (kPictureWorkers - 1) < static_cast<std::ptrdiff_t>(job)) ++outOfOrder_;
  }
  // Before the script leaves, and so before the client can see the answer end.
  void Answered(std::size_t job) {
    std::lock_guard<std::mutex> hold(mutex_);
    answered_[job] = true;
  }
  int OutOfOrder() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return outOfOrder_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> answered_;
  int outOfOrder_ = 0;
};

// The number after "/p/" in a request's target.
std::size_t JobOf(const std::string& request) {
  return static_cast<std::size_t>(std::stoul(request.substr(request.find("/p/") + 3)));
}

// Lets the peers a test holds back go when it ends, also when an assertion ends it early.
struct ReleaseOnExit {
  std::atomic<bool>& flag;
  ~ReleaseOnExit() { flag = true; }
};

Settings TestSettings(const TempDir& dir, const ScriptedServer& server) {
  Settings settings;
  settings.downloadRoot = dir.Path() / "root";
  settings.videoHostPrefix = server.Url("/");
  settings.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 24}; };
  return settings;
}

TEST(JobConcurrency, FiftyPicturesFourAtATimeInStartOrder) {
  OpenCounter pictures;
  StartOrder order(50);
  ScriptedServer server([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    order.Arrived(JobOf(path));
    pictures.Enter();
    // The first ones wait for each other: all four places are taken at once.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (JobOf(path) < kPictureWorkers && pictures.peak.load() < kPictureWorkers &&
           std::chrono::steady_clock::now() < end) {
      connection.Stall(2ms);
    }
    connection.Stall(2ms);  // a window in which a fifth job would show up
    connection.Send("HTTP/1.0 200 OK\r\nContent-Type: image/webp\r\n\r\n" + PictureBody(path));
    order.Answered(JobOf(path));
    pictures.Leave();
  });
  TempDir dir;
  const Settings settings = TestSettings(dir, server);
  PrepareDownloads(settings);
  RecordingWindow& window = RecordingWindow::Leaked();
  window.Tally()->BeginPictures(50);

  std::vector<std::pair<fs::path, std::string>> expected;
  for (int i = 0; i < 50; ++i) {
    const std::string path = "/p/" + std::to_string(i) + ".jpg";
    const fs::path folder = BatchFolder(settings);
    StartImageJob(server.Url(path), folder, {}, window.Tally());
    expected.emplace_back(folder / (Md5Hex(server.Url(path)) + ".webp"), PictureBody(path));
  }
  ASSERT_TRUE(window.WaitForEvent("caption:下载完成", 60));

  for (const auto& [file, body] : expected) EXPECT_EQ(ReadFile(file), body) << file;
  EXPECT_EQ(server.ConnectionCount(), 50);
  EXPECT_EQ(server.MaxOpenConnections(), kPictureWorkers);
  EXPECT_EQ(pictures.peak.load(), kPictureWorkers);
  EXPECT_EQ(order.OutOfOrder(), 0);
  std::size_t files = 0;
  for (const auto& entry :
       fs::directory_iterator(dir.Path() / "root" / "2024年5月16日14时55分24秒")) {
    EXPECT_EQ(entry.path().extension(), ".webp");
    ++files;
  }
  EXPECT_EQ(files, 50u);
}

// Jobs queued while the workers are held up: addresses of every length (one longer than
// the queue's blocks), folders that change from job to job, and a run queued after the
// queue ran empty. Each is fetched once, in start order, and saved in its own folder.
TEST(JobConcurrency, QueuedJobsKeepOrderAddressAndFolder) {
  std::atomic<bool> queued{false};
  StartOrder order(45);
  ScriptedServer server([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    order.Arrived(JobOf(path));
    // Every worker waits in its first job while the others are queued.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!queued && std::chrono::steady_clock::now() < end) connection.Stall(2ms);
    connection.Send("HTTP/1.0 200 OK\r\n\r\n" + PictureBody(path.substr(0, 40)));
    order.Answered(JobOf(path));
  });
  TempDir dir;
  const Settings settings = TestSettings(dir, server);
  PrepareDownloads(settings);
  const fs::path folders[] = {dir.Path() / "a" / "", dir.Path() / "b" / "", dir.Path() / "c" / ""};
  for (const fs::path& folder : folders) fs::create_directories(folder);
  RecordingWindow& window = RecordingWindow::Leaked();

  std::vector<std::string> paths;
  std::vector<fs::path> files;
  auto start = [&](int i, const fs::path& folder) {
    const std::size_t padding = i == 20 ? 70000 : static_cast<std::size_t>(i) * 37;
    const std::string path = "/p/" + std::to_string(i) + "/" + std::string(padding, 'y');
    StartImageJob(server.Url(path), folder, {}, window.Tally());
    paths.push_back(path);
    files.push_back(folder / (Md5Hex(server.Url(path)) + ".webp"));
  };
  auto verdicts = [&] {
    const auto events = window.Events();
    return std::count(events.begin(), events.end(), "caption:下载完成");
  };
  window.Tally()->BeginPictures(40);
  for (int i = 0; i < 40; ++i) start(i, folders[i % 5 < 3 ? 0 : 1]);
  queued = true;
  ASSERT_TRUE(WaitUntil([&] { return verdicts() == 1; }));
  window.Tally()->BeginPictures(5);
  for (int i = 40; i < 45; ++i) start(i, folders[2]);
  ASSERT_TRUE(WaitUntil([&] { return verdicts() == 2; }));

  std::vector<std::string> fetched;
  for (const std::string& request : server.Requests()) {
    fetched.push_back(request.substr(4, request.find(' ', 4) - 4));
  }
  std::sort(fetched.begin(), fetched.end());
  std::vector<std::string> started = paths;
  std::sort(started.begin(), started.end());
  EXPECT_EQ(fetched, started);
  EXPECT_EQ(order.OutOfOrder(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(ReadFile(files[i]), PictureBody(paths[i].substr(0, 40))) << i;
  }
  for (const fs::path& folder : folders) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    EXPECT_EQ(count, folder == folders[0] ? 24u : folder == folders[1] ? 16u : 5u) << folder;
  }
}

// A slow picture holds only its own place: the pictures after it, of the same note and of
// the next, are saved meanwhile, and the one count gives its verdict when the slow one ends.
TEST(JobConcurrency, SlowHostHoldsOnlyItsOwnPlace) {
  std::atomic<bool> released{false};
  ScriptedServer slow([&](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 6000\r\n\r\n" + std::string(100, 's'));
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!released && std::chrono::steady_clock::now() < end) connection.Stall(5ms);
    connection.Send(std::string(5900, 's'));
  });
  ScriptedServer quick([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\n\r\n" + PictureBody(request.substr(4, 20)));
  });
  const ReleaseOnExit releaseOnExit{released};
  TempDir dir;
  const Settings settings = TestSettings(dir, quick);
  PrepareDownloads(settings);
  RecordingWindow& window = RecordingWindow::Leaked();
  const fs::path folder = BatchFolder(settings);

  // The first note: one slow picture, then quick ones; the second note all quick.
  window.Tally()->BeginPictures(6);
  StartImageJob(slow.Url("/p/slow"), folder, {}, window.Tally());
  std::vector<fs::path> quickFiles;
  for (int i = 0; i < 15; ++i) {
    if (i == 5) window.Tally()->BeginPictures(10);
    const std::string url = quick.Url("/p/" + std::to_string(i));
    StartImageJob(url, folder, {}, window.Tally());
    quickFiles.push_back(folder / (Md5Hex(url) + ".webp"));
  }
  EXPECT_TRUE(WaitUntil([&] {
    return std::all_of(quickFiles.begin(), quickFiles.end(),
                       [](const fs::path& f) { return fs::exists(f); });
  }));
  EXPECT_FALSE(fs::exists(folder / (Md5Hex(slow.Url("/p/slow")) + ".webp")));
  EXPECT_TRUE(WaitUntil([&] {
    const auto captions = window.Captions();
    return !captions.empty() && captions.back() == "正在下载：15/16";
  }));
  released = true;

  ASSERT_TRUE(window.WaitForEvent("caption:下载完成"));
  EXPECT_TRUE(fs::exists(folder / (Md5Hex(slow.Url("/p/slow")) + ".webp")));
  // One count over both notes, one verdict at its end.
  std::vector<std::string> progress;
  int verdicts = 0;
  for (const std::string& caption : window.Captions()) {
    if (caption.rfind("正在下载：", 0) == 0) progress.push_back(caption);
    if (caption.rfind("下载", 0) == 0 || caption.rfind("部分", 0) == 0) ++verdicts;
  }
  EXPECT_EQ(verdicts, 1);
  EXPECT_EQ(window.Captions().back(), "下载完成");
  ASSERT_EQ(progress.size(), 16u);
  EXPECT_EQ(progress[14], "正在下载：15/16");
  EXPECT_EQ(progress[15], "正在下载：16/16");
}

// A dated folder goes with its last job only when nothing was saved in it: the failures of
// one note never take the folder from under a job of another note of the same second.
TEST(JobConcurrency, AnEmptyFolderGoesOnlyWithItsLastJob) {
  std::atomic<bool> released{false};
  ScriptedServer server([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.rfind("GET /slow", 0) == 0) {
      const auto end = std::chrono::steady_clock::now() + 30s;
      while (!released && std::chrono::steady_clock::now() < end) connection.Stall(5ms);
      connection.Send("HTTP/1.0 200 OK\r\n\r\n" + PictureBody("slow"));
      return;
    }
    connection.Send("HTTP/1.0 404 Not Found\r\n\r\nnot here");
  });
  const ReleaseOnExit releaseOnExit{released};
  TempDir dir;
  const Settings settings = TestSettings(dir, server);
  PrepareDownloads(settings);
  RecordingWindow& slowNote = RecordingWindow::Leaked();
  RecordingWindow& failingNote = RecordingWindow::Leaked();
  const fs::path folder = BatchFolder(settings);

  slowNote.Tally()->BeginPictures(1);
  StartImageJob(server.Url("/slow"), BatchFolder(settings), {}, slowNote.Tally());
  failingNote.Tally()->BeginPictures(20);
  for (int i = 0; i < 20; ++i) {
    StartImageJob(server.Url("/gone/" + std::to_string(i)), BatchFolder(settings), {},
                  failingNote.Tally());
  }
  ASSERT_TRUE(failingNote.WaitForEvent("caption:下载失败"));
  EXPECT_TRUE(fs::is_directory(folder)) << "removed while the slow job was still to come";
  released = true;
  ASSERT_TRUE(slowNote.WaitForEvent("caption:下载完成"));
  EXPECT_TRUE(fs::exists(folder / (Md5Hex(server.Url("/slow")) + ".webp")));

  // Failures alone: the folder is gone by the time the verdict shows.
  Settings later = settings;
  later.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 25}; };
  RecordingWindow& lost = RecordingWindow::Leaked();
  lost.Tally()->BeginPictures(8);
  for (int i = 0; i < 8; ++i) {
    StartImageJob(server.Url("/gone/" + std::to_string(i)), BatchFolder(later), {}, lost.Tally());
  }
  ASSERT_TRUE(lost.WaitForEvent("caption:下载失败"));
  EXPECT_FALSE(fs::exists(dir.Path() / "root" / "2024年5月16日14时55分25秒"));
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(JobConcurrency, VideosRunBesidePicturesAndEachOther) {
  const std::string video(300000, 'v');
  std::atomic<bool> released{false};
  OpenCounter pictures;
  OpenCounter videos;
  ScriptedServer server([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.rfind("GET /video/", 0) == 0) {
      videos.Enter();
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(video.size()) +
                      "\r\n\r\n");
      connection.Send(std::string_view(video).substr(0, 1000));
      // Half a video until the test has seen the pictures through.
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!released && std::chrono::steady_clock::now() < end) connection.Stall(5ms);
      connection.Send(std::string_view(video).substr(1000));
      videos.Leave();
      return;
    }
    pictures.Enter();
    connection.Stall(2ms);
    connection.Send("HTTP/1.0 200 OK\r\n\r\n" + PictureBody("x"));
    pictures.Leave();
  });
  const ReleaseOnExit releaseOnExit{released};

  TempDir dir;
  const Settings settings = TestSettings(dir, server);
  PrepareDownloads(settings);
  RecordingWindow& window = RecordingWindow::Leaked();
  const fs::path folder = BatchFolder(settings);
  window.Tally()->BeginVideo();
  StartVideoJob("video/a", folder, settings, window.Tally());
  window.Tally()->BeginVideo();
  StartVideoJob("video/b", folder, settings, window.Tally());
  window.Tally()->BeginPictures(10);
  std::vector<fs::path> pictureFiles;
  for (int i = 0; i < 10; ++i) {
    const std::string url = server.Url("/p/" + std::to_string(i));
    StartImageJob(url, folder, {}, window.Tally());
    pictureFiles.push_back(folder / (Md5Hex(url) + ".webp"));
  }

  // Both videos are held open half-sent while every picture completes.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return videos.open.load() == 2 && std::all_of(pictureFiles.begin(), pictureFiles.end(),
                                                      [](const auto& f) { return fs::exists(f); });
      },
      15s));
  EXPECT_EQ(videos.open.load(), 2);
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = window.Events();
    return std::count(events.begin(), events.end(), "caption:正在下载：10/12") == 1;
  }));
  released = true;

  ASSERT_TRUE(window.WaitForEvent("caption:下载完成"));
  ASSERT_TRUE(WaitUntil([&] {
    const auto events = window.Events();
    return std::count(events.begin(), events.end(), "clear") == 2;
  }));
  const std::vector<std::string> captions = window.Captions();
  EXPECT_EQ(captions.back(), "下载完成");
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "正在下载：12/12"), 1);
  EXPECT_EQ(ReadFile(folder / (Md5Hex("video/a") + ".mp4")), video);
  EXPECT_EQ(ReadFile(folder / (Md5Hex("video/b") + ".mp4")), video);
  EXPECT_LE(pictures.peak.load(), kPictureWorkers);
  EXPECT_EQ(videos.peak.load(), 2);
}

}  // namespace
}  // namespace xhs::test
