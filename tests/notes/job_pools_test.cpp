// The workers' bounds, on both OSes: videos from a queue a few at a time, a video's mirrors
// capped, slow transfers giving up their places, and a cap on connections to one host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "notes/download_jobs.hpp"
#include "notes/fake_service.hpp"
#include "notes/recording_window.hpp"
#include "notes/share_pipeline.hpp"
#include "platform/md5.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/wait.hpp"
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
// The threads of this process in a toolhelp snapshot, as Windows documents counting them.
int ThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}
int DescriptorCount() {
  DWORD handles = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &handles) ? static_cast<int>(handles) : -1;
}
#else
int EntriesIn(const char* folder) {
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  return count;
}
int ThreadCount() {
  return EntriesIn("/proc/self/task");
}
int DescriptorCount() {
  return EntriesIn("/proc/self/fd");
}
#endif

// The most threads and descriptors (handles on Windows) the process had at any sample.
class Peaks {
 public:
  Peaks()
      : sampler_([this] {
          while (!stop_) {
            threads_ = std::max(threads_.load(), ThreadCount());
            descriptors_ = std::max(descriptors_.load(), DescriptorCount());
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~Peaks() {
    stop_ = true;
    sampler_.join();
  }
  int Threads() const { return threads_; }
  int Descriptors() const { return descriptors_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> threads_{0};
  std::atomic<int> descriptors_{0};
  std::thread sampler_;
};

// Lets the peers a test holds back go when it ends, also when an assertion ends it early.
struct ReleaseOnExit {
  std::atomic<bool>& flag;
  ~ReleaseOnExit() { flag = true; }
};

std::string RequestTarget(const std::string& request) {
  const auto first = request.find(' ');
  return request.substr(first + 1, request.find(' ', first + 1) - first - 1);
}

// Sends body a byte at a time, 20 bytes a second, the rest at once when released.
void Drip(ScriptedConnection& connection, const std::string& body,
          const std::atomic<bool>& released) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (released) {
      connection.Send(std::string_view(body).substr(i));
      return;
    }
    connection.Send(std::string_view(body).substr(i, 1));
    connection.Stall(50ms);
  }
}

Settings JobSettings(const TempDir& dir) {
  Settings settings;
  settings.downloadRoot = dir.Path() / "root";
  settings.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 24}; };
  return settings;
}

// A note page whose video is a stream at master.
std::string StreamNotePage(const std::string& master) {
  return "<html><script>window.__INITIAL_STATE__={\"note\":{\"noteDetailMap\":{\"n1\":{\"note\":"
         "{\"noteId\":\"n1\",\"type\":\"video\",\"imageList\":[],\"video\":{\"consumer\":"
         "{\"originVideoKey\":null},\"media\":{\"stream\":{\"h264\":[{\"masterUrl\":\"" +
         master + "\",\"backupUrls\":[],\"width\":720,\"height\":1280}]}}}}}}}}</script></html>";
}

TEST(JobPools, ThirtyVideoNotesInOnePasteAreSavedByAFewThreads) {
  // Half a second a video, in pieces small enough for the rate to hold: without a bound
  // most of them would be in flight at once.
  FakeService service("limit_rate 1m; sendfile_max_chunk 64k;");
  ASSERT_TRUE(service.Running());
  constexpr int kNotes = 30;
  Text paste;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < kNotes; ++i) {
    const std::string master = service.MediaPrefix() + "v/" + std::to_string(i) + ".mp4";
    const std::string video = RandomBytes(500000, static_cast<unsigned>(i + 1));
    service.AddMediaFile("v/" + std::to_string(i) + ".mp4", video);
    service.AddNotePage("ViD" + std::to_string(i), StreamNotePage(master));
    paste += service.ShortLinkPrefix() + "ViD" + std::to_string(i) + " ";
    files.emplace_back(Md5Hex(master) + ".mp4", video);
  }
  TempDir downloads;
  Settings settings = service.MakeSettings(downloads.Path());
  const fs::path root = PrepareDownloads(settings);
  RecordingWindow& window = RecordingWindow::Leaked();
  const int threadsBefore = ThreadCount();
  const int descriptorsBefore = DescriptorCount();
  ASSERT_GT(threadsBefore, 0);
  // Wine's GetProcessHandleCount answers 0 handles: there only the threads are counted.
#ifndef _WIN32
  ASSERT_GT(descriptorsBefore, 0);
#endif
  {
    Peaks peaks;
    SharePipeline(window, settings, paste);
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto events = window.Events();
          return std::count(events.begin(), events.end(), "clear") == kNotes;
        },
        120));
    EXPECT_LE(peaks.Threads(), 16) << "before the paste: " << threadsBefore;
    RecordProperty("threadsBefore", threadsBefore);
    RecordProperty("threadsAtPeak", peaks.Threads());
    RecordProperty("descriptorsBefore", descriptorsBefore);
    RecordProperty("descriptorsAtPeak", peaks.Descriptors());
    // Two videos at a time, each a socket and a file, beside what the test holds.
    if (descriptorsBefore > 0) {
      EXPECT_LE(peaks.Descriptors() - descriptorsBefore, 3 * kVideoWorkers + 8);
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return window.Captions().back() == "下载完成"; }));
  // The notes of one paste and second are numbered folders of their own: find each file.
  std::size_t found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    for (const auto& [name, bytes] : files) {
      if (entry.path().filename() == name) {
        EXPECT_TRUE(ReadFile(entry.path()) == bytes) << name;
        ++found;
      }
    }
  }
  EXPECT_EQ(found, files.size());
}

TEST(JobPools, NoMirrorPastTheThirdIsAsked) {
  // Accepts and never answers: each address ends by the idle limit, here shortened.
  ScriptedServer silent([](ScriptedConnection& connection) {
    if (connection.ReadRequest().empty()) return;
    connection.Stall(20s);
  });
  VideoStream stream{silent.Url("/master"), {}};
  for (int i = 1; i <= 50; ++i) stream.backupUrls.push_back(silent.Url("/b" + std::to_string(i)));
  stream.backupUrls.insert(stream.backupUrls.begin() + 1, "");
  TempDir dir;
  Settings settings = JobSettings(dir);
  settings.transfer.timeout = 300ms;
  PrepareDownloads(settings);
  RecordingWindow& window = RecordingWindow::Leaked();
  window.Tally()->BeginVideo();
  StartStreamVideoJob(stream, BatchFolder(settings), settings, window.Tally());
  ASSERT_TRUE(window.WaitForEvent("clear"));
  EXPECT_EQ(window.Captions().back(), "下载失败");
  std::vector<std::string> targets;
  for (const std::string& request : silent.Requests()) targets.push_back(RequestTarget(request));
  // The empty mirror is skipped, not counted.
  EXPECT_EQ(targets, (std::vector<std::string>{"/master", "/b1", "/b2", "/b3"}));
}

// Every place held by a picture trickling in at 20 bytes a second, above the stall floor:
// a later note's pictures are on disk within seconds, the slow ones still arriving.
TEST(JobPools, SlowPicturesGiveTheirPlacesToALaterNote) {
  const std::string slowBody = RandomBytes(6000, 7);
  std::atomic<bool> released{false};
  ScriptedServer slow([&](ScriptedConnection& connection) {
    if (connection.ReadRequest().empty()) return;
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 6000\r\n\r\n");
    Drip(connection, slowBody, released);
  });
  ScriptedServer quick([](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.empty()) return;
    connection.Send("HTTP/1.0 200 OK\r\n\r\n" + RequestTarget(request) + std::string(3000, 'q'));
  });
  const ReleaseOnExit releaseOnExit{released};
  TempDir dir;
  const Settings settings = JobSettings(dir);
  PrepareDownloads(settings);
  TransferSettings transfer;
  transfer.slowWindow = 1s;
  const fs::path folder = BatchFolder(settings);
  RecordingWindow& window = RecordingWindow::Leaked();

  window.Tally()->BeginPictures(kPictureWorkers);
  std::vector<fs::path> slowFiles;
  for (int i = 0; i < kPictureWorkers; ++i) {
    const std::string url = slow.Url("/s/" + std::to_string(i));
    StartImageJob(url, folder, transfer, window.Tally());
    slowFiles.push_back(folder / (Md5Hex(url) + ".webp"));
  }
  ASSERT_TRUE(WaitUntil([&] { return slow.ConnectionCount() == kPictureWorkers; }));
  std::this_thread::sleep_for(200ms);
  window.Tally()->BeginPictures(8);
  std::vector<fs::path> quickFiles;
  for (int i = 0; i < 8; ++i) {
    const std::string url = quick.Url("/q/" + std::to_string(i));
    StartImageJob(url, folder, transfer, window.Tally());
    quickFiles.push_back(folder / (Md5Hex(url) + ".webp"));
  }
  // Held to the slow ones' pace they would take five minutes.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return std::all_of(quickFiles.begin(), quickFiles.end(),
                           [](const fs::path& f) { return fs::exists(f); });
      },
      15));
  for (const fs::path& file : slowFiles) EXPECT_FALSE(fs::exists(file)) << "still arriving";
  released = true;
  ASSERT_TRUE(window.WaitForEvent("caption:下载完成"));
  for (const fs::path& file : slowFiles) EXPECT_TRUE(ReadFile(file) == slowBody);
}

// Pictures turning slow make room for more workers, and videos run beside them; yet no
// more than kConnectionsPerHost reach the one host at once, and every file is saved.
TEST(JobPools, NoMoreThanSixConnectionsToOneHost) {
  const std::string body = RandomBytes(1200, 9);
  std::atomic<bool> released{false};
  ScriptedServer host([&](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.empty()) return;
    // Ended by the close, which comes only once the script has left: the client cannot
    // start its next request while this one still counts as open.
    connection.Send("HTTP/1.0 200 OK\r\n\r\n");
    Drip(connection, body.substr(0, 20), released);
    connection.Send(std::string_view(body).substr(20));
  });
  const ReleaseOnExit releaseOnExit{released};
  TempDir dir;
  Settings settings = JobSettings(dir);
  settings.videoHostPrefix = host.Url("/v/");
  settings.transfer.slowWindow = 200ms;
  PrepareDownloads(settings);
  const fs::path folder = BatchFolder(settings);
  RecordingWindow& window = RecordingWindow::Leaked();

  std::vector<fs::path> files;
  for (int i = 0; i < 2; ++i) {
    window.Tally()->BeginVideo();
    StartVideoJob(std::to_string(i), folder, settings, window.Tally());
    files.push_back(folder / (Md5Hex(std::to_string(i)) + ".mp4"));
  }
  constexpr int kPictures = 16;
  window.Tally()->BeginPictures(kPictures);
  for (int i = 0; i < kPictures; ++i) {
    const std::string url = host.Url("/p/" + std::to_string(i));
    StartImageJob(url, folder, settings.transfer, window.Tally());
    files.push_back(folder / (Md5Hex(url) + ".webp"));
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto captions = window.Captions();
        return !captions.empty() && captions.back() == "下载完成";
      },
      60));
  for (const fs::path& file : files) EXPECT_TRUE(ReadFile(file) == body) << file;
  EXPECT_EQ(host.ConnectionCount(), kPictures + 2);
  EXPECT_EQ(host.MaxOpenConnections(), kConnectionsPerHost);
}

}  // namespace
}  // namespace xhs::test
