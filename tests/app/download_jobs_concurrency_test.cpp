#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/download_jobs.hpp"
#include "app/recording_window.hpp"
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

Settings TestSettings(const TempDir& dir, const ScriptedServer& server) {
  Settings settings;
  settings.downloadRoot = dir.Path() / "root";
  settings.videoHostPrefix = server.Url("/");
  settings.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 24}; };
  return settings;
}

TEST(JobConcurrency, FiftyPicturesAreFetchedOneAtATime) {
  OpenCounter pictures;
  ScriptedServer server([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    pictures.Enter();
    connection.Stall(2ms);  // a window in which a second job would show up
    connection.Send("HTTP/1.0 200 OK\r\nContent-Type: image/webp\r\n\r\n" + PictureBody(path));
    pictures.Leave();
  });
  TempDir dir;
  const Settings settings = TestSettings(dir, server);
  PrepareDownloads(settings);

  std::vector<std::pair<fs::path, std::string>> expected;
  for (int i = 0; i < 50; ++i) {
    const std::string path = "/p/" + std::to_string(i) + ".jpg";
    const fs::path folder = BatchFolder(settings);
    StartImageJob(server.Url(path), folder);
    expected.emplace_back(folder / (Md5Hex(server.Url(path)) + ".webp"), PictureBody(path));
  }
  EXPECT_TRUE(WaitUntil([&] {
    return std::all_of(expected.begin(), expected.end(),
                       [](const auto& e) { return fs::exists(e.first); });
  }));
  // The last job lets go of the lock right after its rename.
  { std::lock_guard<std::mutex> hold(DownloadLock()); }

  for (const auto& [file, body] : expected) EXPECT_EQ(ReadFile(file), body) << file;
  EXPECT_EQ(server.ConnectionCount(), 50);
  EXPECT_EQ(server.MaxOpenConnections(), 1);
  EXPECT_EQ(pictures.peak.load(), 1);
  std::size_t files = 0;
  for (const auto& entry :
       fs::directory_iterator(dir.Path() / "root" / "2024年5月16日14时55分24秒")) {
    EXPECT_EQ(entry.path().extension(), ".webp");
    ++files;
  }
  EXPECT_EQ(files, 50u);
}

// Jobs queued while the worker is held up: addresses of every length (one longer than
// the queue's blocks), folders that change from job to job, and a run queued after the
// queue ran empty. Each is fetched once, in start order, and saved in its own folder.
TEST(JobConcurrency, QueuedJobsKeepOrderAddressAndFolder) {
  ScriptedServer server([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    connection.Send("HTTP/1.0 200 OK\r\n\r\n" + PictureBody(path.substr(0, 40)));
  });
  TempDir dir;
  const Settings settings = TestSettings(dir, server);
  PrepareDownloads(settings);
  const fs::path folders[] = {dir.Path() / "a" / "", dir.Path() / "b" / "", dir.Path() / "c" / ""};
  for (const fs::path& folder : folders) fs::create_directories(folder);

  std::vector<std::string> paths;
  std::vector<fs::path> files;
  auto start = [&](int i, const fs::path& folder) {
    const std::size_t padding = i == 20 ? 70000 : static_cast<std::size_t>(i) * 37;
    const std::string path = "/p/" + std::to_string(i) + "/" + std::string(padding, 'y');
    StartImageJob(server.Url(path), folder);
    paths.push_back(path);
    files.push_back(folder / (Md5Hex(server.Url(path)) + ".webp"));
  };
  {
    // The worker waits on the lock behind its first job while the others are queued.
    std::lock_guard<std::mutex> hold(DownloadLock());
    for (int i = 0; i < 40; ++i) start(i, folders[i % 5 < 3 ? 0 : 1]);
  }
  auto allSaved = [&] {
    return std::all_of(files.begin(), files.end(), [](const fs::path& f) { return fs::exists(f); });
  };
  ASSERT_TRUE(WaitUntil(allSaved));
  for (int i = 40; i < 45; ++i) start(i, folders[2]);
  ASSERT_TRUE(WaitUntil(allSaved));
  { std::lock_guard<std::mutex> hold(DownloadLock()); }

  std::vector<std::string> fetched;
  for (const std::string& request : server.Requests()) {
    fetched.push_back(request.substr(4, request.find(' ', 4) - 4));
  }
  EXPECT_EQ(fetched, paths);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(ReadFile(files[i]), PictureBody(paths[i].substr(0, 40))) << i;
  }
  for (const fs::path& folder : folders) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    EXPECT_EQ(count, folder == folders[0] ? 24u : folder == folders[1] ? 16u : 5u) << folder;
  }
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
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } releaseOnExit{released};

  TempDir dir;
  const Settings settings = TestSettings(dir, server);
  PrepareDownloads(settings);
  RecordingWindow& window = RecordingWindow::Leaked();
  const fs::path folder = BatchFolder(settings);
  StartVideoJob("video/a", folder, settings, window);
  StartVideoJob("video/b", folder, settings, window);
  std::vector<fs::path> pictureFiles;
  for (int i = 0; i < 10; ++i) {
    const std::string url = server.Url("/p/" + std::to_string(i));
    StartImageJob(url, folder);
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
  EXPECT_TRUE(window.Events().empty());
  released = true;

  ASSERT_TRUE(window.WaitForEvents(4));
  const std::vector<std::string> calls = window.Events();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "clear"), 2);
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(ReadFile(folder / (Md5Hex("video/a") + ".mp4")), video);
  EXPECT_EQ(ReadFile(folder / (Md5Hex("video/b") + ".mp4")), video);
  EXPECT_EQ(pictures.peak.load(), 1);
  EXPECT_EQ(videos.peak.load(), 2);
  { std::lock_guard<std::mutex> hold(DownloadLock()); }
}

}  // namespace
}  // namespace xhs::test
