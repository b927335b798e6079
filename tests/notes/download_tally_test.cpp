#include "notes/download_tally.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notes/recording_window.hpp"
#include "notes/settings.hpp"
#include "platform/files.hpp"
#include "platform/user_folders.hpp"
#include "support/temp_dir.hpp"
#include "text/codepage.hpp"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <map>

#include "support/scoped_environment.hpp"
#endif

namespace xhs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A file's outcome as a job reports it; the cause matters only where a case says.
Status Outcome(bool saved) {
  return saved ? Status() : Status(Failure::Of(FailureCause::kDisk));
}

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
      window.Tally()->FileDone(Outcome(c.saved[i]));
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
  tally.FileDone(Outcome(true));
  tally.BeginVideo();
  tally.VideoProgress(VideoProgressCaption(1, 2));
  tally.FileDone(Outcome(false));
  tally.FileDone(Outcome(true));
  tally.VideoProgress(VideoProgressCaption(2, 2));
  tally.BeginPictures(0);  // counts nothing: only a note not read would
  tally.BeginVideo();
  tally.FileDone(Outcome(true));
  tally.FileDone(Outcome(true));  // a file nothing counted: a run of its own
  EXPECT_THAT(window.Captions(),
              ElementsAre("开始下载图片：0/2", "正在下载：1/2", "开始下载视频", "正在下载视频：50%",
                          "正在下载：2/3", "正在下载：3/3", "部分下载失败：2/3",
                          "开始下载图片：0/0", "开始下载视频", "下载完成", "下载完成"));
}

// Steps of runs as the pipeline and the jobs take them: "read" a run starts reading note
// pages, "end" the latest of them ends; "pictures n" and "video" count a note's files; "saved"
// and "failed" a file done; "unread <cause>" a note not read.
void Play(DownloadTally& tally, const std::vector<std::string>& steps) {
  std::vector<std::unique_ptr<DownloadTally::Reading>> runs;
  const std::map<std::string, NoteReadFailure> causes = {
      {"unknown", NoteReadFailure::kUnknown},           {"network", NoteReadFailure::kNetwork},
      {"badlink", NoteReadFailure::kBadLink},           {"gone", NoteReadFailure::kNoteGone},
      {"verification", NoteReadFailure::kVerification},
  };
  for (const std::string& step : steps) {
    const std::string word = step.substr(0, step.find(' '));
    const std::string rest =
        step.find(' ') == std::string::npos ? "" : step.substr(step.find(' ') + 1);
    if (word == "read") {
      runs.push_back(std::make_unique<DownloadTally::Reading>(tally));
    } else if (word == "end") {
      ASSERT_FALSE(runs.empty()) << step;
      runs.pop_back();
    } else if (word == "pictures") {
      tally.BeginPictures(std::stoull(rest));
    } else if (word == "video") {
      tally.BeginVideo();
    } else if (word == "saved" || word == "failed") {
      tally.FileDone(Outcome(word == "saved"));
    } else if (word == "unread") {
      ASSERT_TRUE(causes.count(rest)) << step;
      tally.NoteNotRead(causes.at(rest));
    } else {
      FAIL() << "no such step: " << step;
    }
  }
  ASSERT_TRUE(runs.empty()) << "a run still reads at the end";
}

// One verdict per paste, over every note it found, once no run reads and no file is in
// flight: the exact captions of each sequence.
TEST(DownloadTally, OneVerdictOnceNoRunReadsAndNoFileIsInFlight) {
  const struct {
    const char* what;
    std::vector<std::string> steps;
    std::vector<std::string> captions;
  } cases[] = {
      {"the last of three notes not read",
       {"read", "pictures 2", "saved", "saved", "pictures 2", "saved", "unread unknown", "saved",
        "end"},
       {"开始下载图片：0/2", "正在下载：1/2", "正在下载：2/2", "开始下载图片：0/2", "正在下载：3/4",
        "正在下载：4/4", "部分下载失败：4/4，1 篇笔记无法读取"}},
      {"the middle one not read, its files done after the run",
       {"read", "pictures 2", "unread unknown", "pictures 2", "end", "saved", "saved", "saved",
        "saved"},
       {"开始下载图片：0/2", "开始下载图片：0/2", "正在下载：1/4", "正在下载：2/4", "正在下载：3/4",
        "正在下载：4/4", "部分下载失败：4/4，1 篇笔记无法读取"}},
      {"some files failed and two notes not read",
       {"read", "unread gone", "pictures 3", "saved", "failed", "unread network", "end", "saved"},
       {"开始下载图片：0/3", "正在下载：1/3", "正在下载：2/3", "正在下载：3/3",
        "部分下载失败：2/3，2 篇笔记无法读取"}},
      {"every note read, every file saved",
       {"read", "pictures 1", "video", "end", "saved", "saved"},
       {"开始下载图片：0/1", "开始下载视频", "正在下载：1/2", "正在下载：2/2", "下载完成"}},
      {"a video alone shows no count",
       {"read", "video", "end", "saved"},
       {"开始下载视频", "下载完成"}},
      {"no note read, one cause: the network",
       {"read", "unread network", "unread network", "end"},
       {"下载失败：网络连接失败"}},
      {"no note read: a dead link",
       {"read", "unread badlink", "end"},
       {"下载失败：链接无效或已过期"}},
      {"no note read: the note is gone",
       {"read", "unread gone", "end"},
       {"下载失败：笔记不存在或不可查看"}},
      {"no note read: a check asked for",
       {"read", "unread verification", "end"},
       {"下载失败：小红书要求验证，请稍后再试"}},
      {"no note read: a page with nothing", {"read", "unread unknown", "end"}, {"下载失败"}},
      {"no note read, mixed causes",
       {"read", "unread network", "unread gone", "end"},
       {"下载失败"}},
      {"one cause and one page with nothing",
       {"read", "unread unknown", "unread network", "end"},
       {"下载失败"}},
      {"a note read whose files all failed, one not read",
       {"read", "pictures 1", "failed", "unread network", "end"},
       {"开始下载图片：0/1", "正在下载：1/1", "下载失败"}},
      {"a note not read while another's files are in flight",
       {"read", "pictures 3", "end", "saved", "read", "unread unknown", "end", "saved", "saved"},
       {"开始下载图片：0/3", "正在下载：1/3", "正在下载：2/3", "正在下载：3/3",
        "部分下载失败：3/3，1 篇笔记无法读取"}},
      {"a paste during a paste: the outer run still reads",
       {"read", "read", "pictures 1", "saved", "end", "pictures 1", "end", "saved"},
       {"开始下载图片：0/1", "正在下载：1/1", "开始下载图片：0/1", "正在下载：2/2", "下载完成"}},
      {"a note not read with no run reading is a verdict of its own",
       {"unread gone", "unread gone"},
       {"下载失败：笔记不存在或不可查看", "下载失败：笔记不存在或不可查看"}},
      {"after a verdict the next count starts afresh",
       {"read", "unread network", "end", "read", "pictures 1", "saved", "end", "read",
        "unread unknown", "end"},
       {"下载失败：网络连接失败", "开始下载图片：0/1", "正在下载：1/1", "下载完成", "下载失败"}},
      {"a run that found nothing counted says nothing",
       {"read", "pictures 0", "end"},
       {"开始下载图片：0/0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWindow window;
    Play(*window.Tally(), c.steps);
    EXPECT_THAT(window.Captions(), ElementsAreArray(c.captions));
  }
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
        window.Tally()->FileDone(Outcome(t != 0));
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

// Files finishing on many threads while a run still reads a page: no verdict until it ends,
// then one, last.
TEST(DownloadTally, ThreadsFinishingWhileARunReadsGiveNoVerdictUntilItEnds) {
  RecordingWindow window;
  constexpr int kThreads = 8;
  constexpr int kFiles = 200;
  auto run = std::make_unique<DownloadTally::Reading>(*window.Tally());
  window.Tally()->BeginPictures(kThreads * kFiles);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&window] {
      for (int i = 0; i < kFiles; ++i) window.Tally()->FileDone(Outcome(true));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(window.Captions().back(), "正在下载：1600/1600");
  window.Tally()->NoteNotRead(NoteReadFailure::kUnknown);
  EXPECT_EQ(window.Captions().back(), "正在下载：1600/1600");
  run.reset();
  const auto captions = window.Captions();
  EXPECT_EQ(captions.back(), "部分下载失败：1600/1600，1 篇笔记无法读取");
  EXPECT_EQ(std::count_if(captions.begin(), captions.end(),
                          [](const std::string& c) { return !c.starts_with("正在下载："); }),
            2);  // the start and the verdict
}

// The first "下载完成" after the window learnt that the files go to the user's download folder
// names it; failed and partly failed verdicts stay as they are and leave it for a later one.
TEST(DownloadTally, TheFirstDoneOfAStartSaysWhere) {
  RecordingWindow window;
  DownloadTally& tally = *window.Tally();
  tally.TellFolderOnce(Utf8ToCp936("下载"));
  tally.BeginPictures(1);
  tally.FileDone(Outcome(false));
  tally.BeginPictures(2);
  tally.FileDone(Outcome(true));
  tally.FileDone(Outcome(false));
  tally.BeginVideo();
  tally.FileDone(Outcome(true));
  tally.BeginPictures(1);
  tally.FileDone(Outcome(true));
  tally.BeginVideo();
  tally.FileDone(Outcome(true));
  EXPECT_THAT(window.Captions(),
              ElementsAre("开始下载图片：0/1", "正在下载：1/1", "下载失败", "开始下载图片：0/2",
                          "正在下载：1/2", "正在下载：2/2", "部分下载失败：1/2", "开始下载视频",
                          "下载完成（已存到“下载”文件夹）", "开始下载图片：0/1", "正在下载：1/1",
                          "下载完成", "开始下载视频", "下载完成"));

  // Without a name to tell, nothing is told.
  RecordingWindow beside;
  beside.Tally()->TellFolderOnce({});
  beside.Tally()->BeginVideo();
  beside.Tally()->FileDone(Outcome(true));
  EXPECT_THAT(beside.Captions(), ElementsAre("开始下载视频", "下载完成"));

  // Every file saved but a note not read is no "下载完成": the name waits for one.
  RecordingWindow unread;
  unread.Tally()->TellFolderOnce(Utf8ToCp936("下载"));
  Play(*unread.Tally(), {"read", "pictures 1", "saved", "unread unknown", "end", "video", "saved"});
  EXPECT_THAT(unread.Captions(), ElementsAre("开始下载图片：0/1", "正在下载：1/1",
                                             "部分下载失败：1/1，1 篇笔记无法读取", "开始下载视频",
                                             "下载完成（已存到“下载”文件夹）"));
}

// Each failed file's cause stays beside the count, past its verdict, until the next count
// starts.
TEST(DownloadTally, KeepsWhyTheFilesOfTheCountFailed) {
  using Causes = std::map<FailureCause, std::uint64_t>;
  RecordingWindow window;
  DownloadTally& tally = *window.Tally();
  tally.BeginPictures(4);
  tally.FileDone(Failure::Status(404));
  tally.FileDone({});
  tally.FileDone(Failure::Of(FailureCause::kRefused, "first"));
  EXPECT_EQ(tally.Failures().byCause,
            (Causes{{FailureCause::kHttpStatus, 1}, {FailureCause::kRefused, 1}}));
  tally.FileDone(Failure::Of(FailureCause::kRefused, "second"));
  EXPECT_EQ(window.Captions().back(), "部分下载失败：1/4");
  const FileFailures counted = tally.Failures();
  EXPECT_EQ(counted.byCause, (Causes{{FailureCause::kHttpStatus, 1}, {FailureCause::kRefused, 2}}));
  ASSERT_TRUE(counted.last);
  EXPECT_EQ(counted.last->cause, FailureCause::kRefused);
  EXPECT_EQ(counted.last->detail, "second");

  tally.BeginVideo();
  EXPECT_TRUE(tally.Failures().byCause.empty());
  EXPECT_FALSE(tally.Failures().last);
  tally.FileDone(Failure::Status(403));
  EXPECT_EQ(tally.Failures().byCause, (Causes{{FailureCause::kHttpStatus, 1}}));
  EXPECT_EQ(tally.Failures().last->httpStatus, 403);
  // A file nothing counted is a count of its own.
  tally.FileDone({});
  EXPECT_TRUE(tally.Failures().byCause.empty());
}

namespace fs = std::filesystem;

// Which roots count as the fallback in the user's download folder: only 小红书下载 there, and
// never one beside the program, even where the program stands in that folder itself.
class FallbackFolderNameTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  // A home whose user-dirs.dirs names 下载 as the download folder, as a Chinese desktop has it.
  void SetUp() override {
    fs::create_directories(home_.Path() / ".config");
    std::ofstream(home_.Path() / ".config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
    environment_.emplace(
        std::map<std::string, std::optional<std::string>>{{"HOME", home_.Path().string()},
                                                          {"XDG_CONFIG_HOME", std::nullopt},
                                                          { "XDG_DOWNLOAD_DIR",
                                                            std::nullopt }});
  }
  void TearDown() override {
    environment_.reset();
  }
  std::optional<ScopedEnvironment> environment_;
#endif
  TempDir home_;
  TempDir elsewhere_;
};

TEST_F(FallbackFolderNameTest, OnlyTheRootInTheUsersDownloadsIsNamed) {
  const fs::path name = ToOsPath(kDownloadFolderName);
  const fs::path downloads = UserDownloadFolder();
  ASSERT_FALSE(downloads.empty());
#ifdef _WIN32
  // Explorer's name for the folder, as the shell's other query for it tells ("下载" on a
  // Chinese Windows; Wine shows the folder's own name).
  SHFILEINFOW info{};
  ASSERT_NE(SHGetFileInfoW(downloads.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME), 0u);
  const Text shown = WideToCp936(info.szDisplayName);
  ASSERT_FALSE(shown.empty());
#else
  EXPECT_EQ(downloads, home_.Path() / "下载");
  const Text shown = Utf8ToCp936("下载");
#endif
  EXPECT_EQ(FallbackFolderName(downloads / name, elsewhere_.Path()), shown);
  EXPECT_EQ(FallbackFolderName(downloads / name, downloads), "");  // beside the program
  EXPECT_EQ(FallbackFolderName(elsewhere_.Path() / name, elsewhere_.Path()), "");
  EXPECT_EQ(FallbackFolderName(elsewhere_.Path() / name, downloads), "");
  EXPECT_EQ(FallbackFolderName(downloads / "other", elsewhere_.Path()), "");
  EXPECT_EQ(FallbackFolderName({}, elsewhere_.Path()), "");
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
