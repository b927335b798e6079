// A note page with 200,000 picture entries, through the whole pipeline against a real
// nginx as picture host: every picture is fetched once and saved, and the caption tells
// so only at the end, while the process holds only a handful of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "notes/download_jobs.hpp"
#include "notes/fake_service.hpp"
#include "notes/recording_window.hpp"
#include "notes/share_pipeline.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPictures = 200000;

int ThreadCount() {
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator entry("/proc/self/task", error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  return count;
}

// The most threads the process had at any sample while it runs.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this] {
          while (!stop_) {
            const int now = ThreadCount();
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~ThreadPeak() {
    stop_ = true;
    sampler_.join();
  }
  int Peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread sampler_;
};

// The request targets in nginx's access log, in the order nginx answered them.
std::vector<std::string> LogLines(const fs::path& file) {
  std::ifstream log(file);
  std::vector<std::string> targets;
  for (std::string line; std::getline(log, line);) {
    const auto start = line.find("\"GET ");
    targets.push_back(start == std::string::npos
                          ? line
                          : line.substr(start + 5, line.find(' ', start + 5) - start - 5));
  }
  return targets;
}

std::size_t PictureFileCount(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.front() != '.' && name.ends_with(".webp")) ++count;
  }
  return count;
}

TEST(ManyPictures, EveryOneOfAHugeNoteIsSavedByTheFewWorkers) {
  TempDir logs;
  const fs::path accessLog = logs.Path() / "access.log";
  // Every picture's body names its own address; the log holds every request.
  FakeService service("    access_log " + accessLog.string() +
                      ";\n"
                      "    location /img/ { return 200 \"picture $uri\"; }\n");
  ASSERT_TRUE(service.Running());
  std::string page = "<html><body><script>window.__INITIAL_STATE__={\"note\":{\"imageList\":[";
  for (int i = 0; i < kPictures; ++i) {
    if (i > 0) page += ',';
    page += "{\"urlPre\":\"http:\\u002F\\u002F" + service.MediaHost() + "\\u002Fpre\\u002Fp" +
            std::to_string(i) + "!nd_prv_wlteh_webp_3\",\"urlDefault\":\"http:\\u002F\\u002F" +
            service.MediaHost() + "\\u002Fimg\\u002F" + test::PictureName(i) + "\"}";
  }
  page += "]}}</script></body></html>";
  service.AddNotePage("Many01", page);

  TempDir downloads;
  Settings settings = service.MakeSettings(downloads.Path());
  // A clock that moves on at every reading: the note's one folder is named by the first.
  auto readings = std::make_shared<std::atomic<int>>(0);
  settings.clock = [readings] {
    return LocalDateTime{2024, 5, 16, 14, 55, 24 + (*readings)++ % 30};
  };
  PrepareDownloads(settings);
  RecordingWindow window(settings);
  const Text shareText = Cp936("看看 ") + settings.shortLinkPrefixes[0] + "Many01";

  const fs::path batch = DownloadRootIn(downloads.Path()) / FixedBatchName();
  int before = 0;
  int peak = 0;
  {
    ThreadPeak threads;
    std::this_thread::sleep_for(20ms);
    before = threads.Peak();
    SharePipeline(window, settings, shareText);
    // Generous: a stuck worker, not a speed limit.
    EXPECT_TRUE(window.WaitForEvent("caption:下载完成", 600));
    peak = threads.Peak();
  }

  const std::vector<std::string> events = window.Events();
  ASSERT_EQ(events.size(), kPictures + 3u);
  EXPECT_EQ(std::count(events.begin(), events.end(), "clear"), 1);
  const std::vector<std::string> captions = window.Captions();
  ASSERT_EQ(captions.size(), kPictures + 2u);
  EXPECT_EQ(captions.front(), "开始下载图片：0/" + std::to_string(kPictures));
  for (int i = 1; i <= kPictures; ++i) {
    const std::string expected = "正在下载：" + std::to_string(i) + "/" + std::to_string(kPictures);
    if (captions[i] != expected) {
      ADD_FAILURE() << i << ": " << captions[i];
      break;
    }
  }
  EXPECT_EQ(captions.back(), "下载完成");

  // Each picture once (side by side, nginx logs them as they end), each under its own name
  // with its own body.
  std::vector<std::string> fetched = LogLines(accessLog);
  ASSERT_EQ(fetched.size(), static_cast<std::size_t>(kPictures));
  std::vector<std::string> asked;
  for (int i = 0; i < kPictures; ++i) asked.push_back("/img/" + test::PictureName(i));
  std::sort(fetched.begin(), fetched.end());
  std::sort(asked.begin(), asked.end());
  EXPECT_TRUE(fetched == asked);
  int wrongFiles = 0;
  for (int i = 0; i < kPictures; ++i) {
    const std::string path = "/img/" + test::PictureName(i);
    const fs::path file = batch / (Md5OfText(service.MediaPrefix() + path.substr(1)) + ".webp");
    if (ReadFile(file) != "picture " + path && ++wrongFiles <= 3) ADD_FAILURE() << file;
  }
  EXPECT_EQ(wrongFiles, 0);
  EXPECT_EQ(PictureFileCount(batch), static_cast<std::size_t>(kPictures));
  EXPECT_TRUE(fs::is_regular_file(batch / Utf8Path("笔记.txt")));
  EXPECT_EQ(std::distance(fs::directory_iterator(batch), fs::directory_iterator()), kPictures + 1)
      << "nothing but the pictures and the note's text file, no temporary file, is in the folder";
  EXPECT_EQ(std::distance(fs::directory_iterator(batch.parent_path()), fs::directory_iterator()), 1)
      << "the note's pictures are in one folder";

  // The workers, the service's connection threads: a handful, never a thread per picture.
  EXPECT_LE(peak - before, kPictureWorkers + 3)
      << "threads before " << before << ", at most " << peak;
}

}  // namespace
}  // namespace xhs::test
