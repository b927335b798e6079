#include "app/download_tally.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_window.hpp"
#include "text/codepage.hpp"

namespace xhs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The verdict once the last file of a run is done, by how many were saved.
TEST(DownloadTally, TheVerdictSaysHowManyWereSaved) {
  const struct {
    std::vector<bool> saved;
    std::string verdict;
  } cases[] = {
      {{true, true, true}, "下载完成"},
      {{false, false, false}, "下载失败"},
      {{true, false, true}, "部分下载失败：2/3"},
      {{false, false, true}, "部分下载失败：1/3"},
      {{true}, "下载完成"},
      {{false}, "下载失败"},
  };
  for (const auto& c : cases) {
    RecordingWindow window;
    const auto n = std::to_string(c.saved.size());
    std::vector<std::string> expected = {"开始下载图片：0/" + n};
    window.Tally()->BeginPictures(c.saved.size());
    for (std::size_t i = 0; i < c.saved.size(); ++i) {
      window.Tally()->FileDone(c.saved[i]);
      expected.push_back("正在下载：" + std::to_string(i + 1) + "/" + n);
    }
    expected.push_back(c.verdict);
    EXPECT_THAT(window.Captions(), ElementsAreArray(expected)) << c.verdict;
  }
}

// Runs started while others are in flight add to one count; after the verdict it starts
// afresh, and a video's progress after it is dropped rather than shown over it.
TEST(DownloadTally, OneCountOverTheRunsInFlight) {
  RecordingWindow window;
  DownloadTally& tally = *window.Tally();
  tally.BeginPictures(2);
  tally.FileDone(true);
  tally.BeginVideo();
  tally.VideoProgress(VideoProgressCaption(1, 2));
  tally.FileDone(false);
  tally.FileDone(true);
  tally.VideoProgress(VideoProgressCaption(2, 2));
  tally.BeginPictures(0);
  tally.BeginVideo();
  tally.FileDone(true);
  tally.FileDone(true);  // a file nothing counted: a run of its own
  EXPECT_THAT(window.Captions(),
              ElementsAre("开始下载图片：0/2", "正在下载：1/2", "开始下载视频", "正在下载视频：50%",
                          "正在下载：2/3", "正在下载：3/3", "部分下载失败：2/3",
                          "开始下载图片：0/0", "下载失败", "开始下载视频", "下载完成", "下载完成"));
}

// Whatever the threads, the last caption is the verdict, and it comes once.
TEST(DownloadTally, ThreadsFinishingAtOnceGiveOneVerdictLast) {
  RecordingWindow window;
  constexpr int kThreads = 8;
  constexpr int kFiles = 500;
  window.Tally()->BeginPictures(kThreads * kFiles);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&window, t] {
      for (int i = 0; i < kFiles; ++i) {
        window.Tally()->FileDone(t != 0);
        window.Tally()->VideoProgress(Utf8ToCp936("正在下载视频：1%"));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto captions = window.Captions();
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.back(), "部分下载失败：3500/4000");
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "正在下载：4000/4000"), 1);
  std::size_t next = 1;
  for (const std::string& caption : captions) {
    if (caption.starts_with("正在下载：")) {
      EXPECT_EQ(caption, "正在下载：" + std::to_string(next++) + "/4000");
    }
  }
}

TEST(DownloadTally, VideoProgressCaption) {
  constexpr std::uint64_t kMB = 1048576;
  const struct {
    std::uint64_t received;
    std::optional<std::uint64_t> announced;
    std::string caption;
  } cases[] = {
      {0, 1000, "正在下载视频：0%"},
      {9, 1000, "正在下载视频：0%"},
      {10, 1000, "正在下载视频：1%"},
      {999, 1000, "正在下载视频：99%"},
      {1000, 1000, "正在下载视频：100%"},
      {1500, 1000, "正在下载视频：100%"},  // more than announced
      {UINT64_MAX - 1, UINT64_MAX, "正在下载视频：99%"},
      {0, std::nullopt, "正在下载视频：0.0 MB"},
      {kMB / 10 - 1, std::nullopt, "正在下载视频：0.0 MB"},
      {kMB / 10 + 1, std::nullopt, "正在下载视频：0.1 MB"},
      {kMB * 3 / 2, std::nullopt, "正在下载视频：1.5 MB"},
      {kMB - 1, std::nullopt, "正在下载视频：0.9 MB"},
      {kMB * 1234, std::nullopt, "正在下载视频：1234.0 MB"},
      {kMB * 2, 0, "正在下载视频：2.0 MB"},  // a length of 0 is none to count against
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp936ToUtf8(VideoProgressCaption(c.received, c.announced)), c.caption) << c.received;
  }
}

}  // namespace
}  // namespace xhs::test
