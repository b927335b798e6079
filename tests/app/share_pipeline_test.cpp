#include "app/share_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <set>

#include "app/download_jobs.hpp"
#include "app/fake_service.hpp"
#include "platform/pending_events.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kShareLead =
    "52 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活指南】 ?? kQ7xWbN2pLmZr4T ?? ";
const char* const kPictureNames[] = {"p1!nd_dft_wlteh_jpg_3", "p2!nd_dft_wlteh_jpg_3",
                                     "p3!nd_dft_wlteh_jpg_3"};
const std::string kVideoKey = "pre_post/1040g2t031vid0e5k7";

std::set<std::string> EntriesOf(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string RequestTarget(const std::string& request) {
  const auto first = request.find(' ');
  return request.substr(first + 1, request.find(' ', first + 1) - first - 1);
}

std::vector<std::string> Targets(const std::vector<std::string>& requests) {
  std::vector<std::string> targets;
  for (const auto& request : requests) targets.push_back(RequestTarget(request));
  return targets;
}

class SharePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Running());
    for (int i = 0; i < 3; ++i) {
      pictures_.push_back(PictureBytes(i, 20000 + 7919 * i));
      service_.AddMediaFile(std::string("img/") + kPictureNames[i], pictures_[i]);
    }
    video_ = PictureBytes(99, 300000);
    service_.AddMediaFile(kVideoKey, video_);
    PrepareDownloads(settings_);
    ASSERT_TRUE(fs::is_directory(root_));
  }

  Text ShareText(const std::string& code) const {
    return Cp936(kShareLead) + settings_.shortLinkPrefix + code;
  }
  std::string PictureAddress(int i) const {
    return service_.MediaPrefix() + "img/" + kPictureNames[i];
  }
  std::string PictureFile(int i) const { return Md5OfText(PictureAddress(i)) + ".webp"; }
  fs::path Batch() const { return root_ / FixedBatchName(); }

  // Waits for the named files to stand complete in the folder (jobs rename when done).
  void ExpectFilesEventually(const fs::path& folder,
                             const std::vector<std::pair<std::string, std::string>>& files) {
    std::set<std::string> names;
    for (const auto& file : files) names.insert(file.first);
    EXPECT_TRUE(WaitUntil([&] { return EntriesOf(folder) == names; }))
        << "folder " << folder << " holds " << ::testing::PrintToString(EntriesOf(folder));
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(ReadFile(folder / name), bytes) << name;
    }
  }

  TempDir downloads_;
  FakeService service_;
  Settings settings_ = service_.MakeSettings(downloads_.Path());
  fs::path root_ = DownloadRootIn(downloads_.Path());
  RecordingWindow window_{settings_};
  std::vector<std::string> pictures_;
  std::string video_;
};

const std::vector<std::string> kThreePictureEvents = {
    "caption:开始下载图片：0/3", "caption:正在下载：1/3", "caption:正在下载：2/3",
    "caption:正在下载：3/3",     "caption:下载完成",      "clear"};

TEST_F(SharePipelineTest, PictureNoteSavesEveryPictureUnderItsDigest) {
  service_.AddNote("AbC123", "note_pictures.html");
  window_.SetText(ShareText("AbC123"));
  SharePipeline(window_, settings_);

  EXPECT_THAT(window_.Events(), ElementsAreArray(kThreePictureEvents));
  EXPECT_EQ(window_.ShareText(), "");
  ExpectFilesEventually(Batch(), {{PictureFile(0), pictures_[0]},
                                  {PictureFile(1), pictures_[1]},
                                  {PictureFile(2), pictures_[2]}});
  EXPECT_EQ(EntriesOf(root_), std::set<std::string>{FixedBatchName()});

  // The redirect is not followed; the note page is asked for as a desktop browser.
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /AbC123 HTTP/1.1");
  EXPECT_EQ(RequestTarget(requests[1]), "/discovery/item/AbC123?xsec_source=app_share");
  EXPECT_THAT(requests[1],
              HasSubstr("\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 "
                        "(KHTML, like Gecko) Chrome/94.0.4606.71 Safari/537.36 "
                        "Core/1.94.241.400 QQBrowser/12.5.5636.400\r\n"));
  EXPECT_THAT(requests[1], Not(HasSubstr("MSIE")));
}

TEST_F(SharePipelineTest, EveryPictureAsksForItsOwnFolder) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  settings_.clock = [calls] { return LocalDateTime{2024, 5, 16, 14, 55, 24 + (*calls)++}; };
  RecordingWindow window(settings_);
  service_.AddNote("AbC123", "note_pictures.html");
  window.SetText(ShareText("AbC123"));
  SharePipeline(window, settings_);

  EXPECT_THAT(window.Events(), ElementsAreArray(kThreePictureEvents));
  EXPECT_EQ(calls->load(), 3);
  for (int i = 0; i < 3; ++i) {
    ExpectFilesEventually(root_ / ("2024年5月16日14时55分" + std::to_string(24 + i) + "秒"),
                          {{PictureFile(i), pictures_[i]}});
  }
}

TEST_F(SharePipelineTest, VideoNoteStartsOneVideoJobThatFinishesTheRun) {
  service_.AddNote("ViD456", "note_video.html");
  window_.SetText(ShareText("ViD456"));
  SharePipeline(window_, settings_);

  // The job, not the run, writes the last caption and clears the box, from its thread.
  ASSERT_TRUE(window_.WaitForEvent("clear"));
  EXPECT_THAT(window_.Events(), ElementsAre("caption:开始下载视频", "caption:下载完成", "clear"));
  EXPECT_EQ(window_.ClearsFromOtherThreads(), 1);
  ExpectFilesEventually(Batch(), {{Md5OfText(kVideoKey) + ".mp4", video_}});
}

TEST_F(SharePipelineTest, PageWithVideoKeyAndPicturesTakesTheVideoPath) {
  service_.AddNote("BoTh77", "note_both.html");
  window_.SetText(ShareText("BoTh77"));
  SharePipeline(window_, settings_);

  ASSERT_TRUE(window_.WaitForEvent("clear"));
  EXPECT_THAT(window_.Events(), ElementsAre("caption:开始下载视频", "caption:下载完成", "clear"));
  ExpectFilesEventually(Batch(), {{Md5OfText(kVideoKey) + ".mp4", video_}});
}

// Every way to an empty page ends the same: no pictures, no folder, the box cleared.
TEST_F(SharePipelineTest, EmptyAnswersEndWithoutFolder) {
  struct Case {
    std::string code;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {"NoNe01", {"/NoNe01", "/discovery/item/NoNe01?xsec_source=app_share"}},
      {"NoMark", {"/NoMark"}},  // no markers: no note address, no page request
      {"Gone42", {"/Gone42"}},  // 404 page without markers
      {"", {"/"}},              // the text ends with the prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FakeService service;
    if (c.code == "NoNe01") service.AddNote("NoNe01", "note_none.html");
    if (c.code == "NoMark") service.AddShortLinkBody("NoMark", "<html><body>moved</body></html>");
    Settings settings = service.MakeSettings(downloads_.Path());
    RecordingWindow window(settings);
    window.SetText(Cp936(kShareLead) + settings.shortLinkPrefix + c.code);
    SharePipeline(window, settings);
    EXPECT_THAT(window.Events(),
                ElementsAre("caption:开始下载图片：0/0", "caption:下载完成", "clear"));
    EXPECT_THAT(Targets(service.Requests()), ElementsAreArray(c.targets));
    EXPECT_THAT(EntriesOf(root_), IsEmpty());
  }
}

TEST_F(SharePipelineTest, TextWithoutThePrefixShowsTheErrorAndRequestsNothing) {
  const std::string prefix = settings_.shortLinkPrefix;
  std::string capitals = prefix;
  std::transform(capitals.begin(), capitals.end(), capitals.begin(), ::toupper);
  const Text texts[] = {
      Cp936("复制这段话打开小红书"),
      Cp936(kShareLead) + capitals + "AbC123",                  // the check is exact
      Cp936(kShareLead) + prefix.substr(0, prefix.size() - 1),  // typed up to the port
      "h",
  };
  for (const Text& text : texts) {
    SCOPED_TRACE(Utf8(text));
    RecordingWindow window(settings_);
    window.SetText(text);
    SharePipeline(window, settings_);
    EXPECT_THAT(window.Events(), ElementsAre("error"));
    EXPECT_EQ(window.ShareText(), text);
  }
  EXPECT_THAT(service_.Requests(), IsEmpty());
}

TEST_F(SharePipelineTest, EmptyTextDoesNothing) {
  SharePipeline(window_, settings_);
  EXPECT_THAT(window_.Events(), IsEmpty());
  EXPECT_THAT(service_.Requests(), IsEmpty());
}

TEST_F(SharePipelineTest, TheCodeAfterTheLastPrefixIsRequested) {
  service_.AddNote("AbC123", "note_pictures.html");
  window_.SetText(settings_.shortLinkPrefix + "Old999 " + ShareText("AbC123"));
  SharePipeline(window_, settings_);
  EXPECT_THAT(window_.Events(), ElementsAreArray(kThreePictureEvents));
  ASSERT_FALSE(service_.Requests().empty());
  EXPECT_EQ(RequestTarget(service_.Requests()[0]), "/AbC123");
  ExpectFilesEventually(Batch(), {{PictureFile(0), pictures_[0]},
                                  {PictureFile(1), pictures_[1]},
                                  {PictureFile(2), pictures_[2]}});
}

TEST_F(SharePipelineTest, WordsAfterTheLinkArePartOfTheAddress) {
  window_.SetText(ShareText("AbC123") + " " + Cp936("复制本条信息"));
  SharePipeline(window_, settings_);
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string target = RequestTarget(requests[0]);
  // Sent escaped as UTF-8, as a browser would send the same address.
  EXPECT_EQ(target, "/AbC123%20%E5%A4%8D%E5%88%B6%E6%9C%AC%E6%9D%A1%E4%BF%A1%E6%81%AF");
  EXPECT_THAT(window_.Events(),
              ElementsAre("caption:开始下载图片：0/0", "caption:下载完成", "clear"));
}

// A text change handled while a request waits runs a whole pipeline of its own; the
// interrupted run then goes on with its own values.
TEST_F(SharePipelineTest, TextChangeDuringARequestRunsANestedIndependentRun) {
  service_.AddNote("AbC123", "note_pictures.html");
  service_.AddNote("BoTh77", "note_both.html");
  bool fired = false;
  SetPendingEventsHook([&] {
    if (fired) return;
    fired = true;
    window_.SetText(ShareText("BoTh77"));
    SharePipeline(window_, settings_);
  });
  window_.SetText(ShareText("AbC123"));
  SharePipeline(window_, settings_);
  SetPendingEventsHook({});

  ASSERT_TRUE(fired);
  ASSERT_TRUE(window_.WaitForEvent("caption:正在下载：3/3"));
  ASSERT_TRUE(WaitUntil([&] {
    auto events = window_.Events();
    return std::count(events.begin(), events.end(), "clear") == 2;
  }));
  // The nested run (video) starts first; the outer one still saves its three pictures.
  const auto events = window_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "caption:开始下载视频");
  auto pictureStart = std::find(events.begin(), events.end(), "caption:开始下载图片：0/3");
  ASSERT_NE(pictureStart, events.end());
  EXPECT_THAT(Targets(service_.Requests()),
              ElementsAre("/AbC123", "/BoTh77", "/discovery/item/BoTh77?xsec_source=app_share",
                          "/discovery/item/AbC123?xsec_source=app_share"));
  ExpectFilesEventually(Batch(), {{PictureFile(0), pictures_[0]},
                                  {PictureFile(1), pictures_[1]},
                                  {PictureFile(2), pictures_[2]},
                                  {Md5OfText(kVideoKey) + ".mp4", video_}});
}

}  // namespace
}  // namespace xhs::test
