#include "notes/share_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "notes/download_jobs.hpp"
#include "notes/fake_service.hpp"
#include "notes/recording_window.hpp"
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
    names.insert(Utf8Name(entry.path().filename()));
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

std::string HeaderOf(const std::string& request, const std::string& name) {
  const std::string lead = "\r\n" + name + ": ";
  const auto at = request.find(lead);
  if (at == std::string::npos) return {};
  const auto start = at + lead.size();
  return request.substr(start, request.find("\r\n", start) - start);
}

// The part of a prefix between "//" and the next "/".
std::string HostOf(const std::string& prefix) {
  const auto start = prefix.find("//") + 2;
  return prefix.substr(start, prefix.find('/', start) - start);
}

// Share texts as the service's app hands them out today, around a short link. The
// emoji of the app's texts are "?" in code page 936.
Text TodaysText(int form, const std::string& link) {
  const std::string tail = "，复制本条信息，打开【小红书】App查看精彩内容！";
  if (form == 1)
    return Cp936("48 某某发布了一篇小红书笔记，快来看吧！ ? FrIaI2M8JntUjM9 ? " + link + tail);
  return Cp936("【周末去的咖啡店 - 小王 | 小红书 - 你的生活指南】 ? AbCdEf123 ? " + link + tail);
}

using Files = std::vector<std::pair<std::string, std::string>>;

// The text file of a note whose page's state names it, beside its files.
constexpr const char* kNoteTextFile = "笔记.txt";

// The files under the root a caption sees: those named, and the text file of the note of
// note_pictures.html, written before its pictures start, in its folder.
std::vector<std::string> WithNoteText(std::vector<std::string> files, const std::string& folder) {
  files.push_back(folder + "/" + kNoteTextFile);
  std::sort(files.begin(), files.end());
  return files;
}

// Waits for the named files, and the note's text file unless told it has none, to stand
// complete in the folder (jobs rename when done).
void ExpectFilesEventually(const fs::path& folder, const Files& files, bool noteText = true) {
  std::set<std::string> names;
  for (const auto& file : files) names.insert(file.first);
  if (noteText) names.insert(kNoteTextFile);
  EXPECT_TRUE(WaitUntil([&] { return EntriesOf(folder) == names; }))
      << "folder " << folder << " holds " << ::testing::PrintToString(EntriesOf(folder));
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(ReadFile(folder / name), bytes) << name;
  }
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
    return Cp936(kShareLead) + settings_.shortLinkPrefixes[0] + code;
  }
  std::string Prefix(int i) const { return settings_.shortLinkPrefixes[i]; }
  std::set<std::string> ThreePictureNames() const {
    return {PictureFile(0), PictureFile(1), PictureFile(2)};
  }
  std::string PictureAddress(int i) const {
    return service_.MediaPrefix() + "img/" + kPictureNames[i];
  }
  std::string PictureFile(int i) const { return Md5OfText(PictureAddress(i)) + ".webp"; }
  fs::path Batch() const { return root_ / Utf8Path(FixedBatchName()); }

  // The three pictures of note_pictures.html on service, named and with their bytes.
  Files ThreePicturesOn(const FakeService& service) const {
    Files files;
    for (int i = 0; i < 3; ++i) {
      files.emplace_back(Md5OfText(service.MediaPrefix() + "img/" + kPictureNames[i]) + ".webp",
                         pictures_[i]);
    }
    return files;
  }
  Files ThreePictures() const { return ThreePicturesOn(service_); }

  TempDir downloads_;
  FakeService service_;
  Settings settings_ = service_.MakeSettings(downloads_.Path());
  fs::path root_ = DownloadRootIn(downloads_.Path());
  RecordingWindow window_{settings_};
  std::vector<std::string> pictures_;
  std::string video_;
};

const std::vector<std::string> kThreePictureCaptions = {
    "开始下载图片：0/3", "正在下载：1/3", "正在下载：2/3", "正在下载：3/3", "下载完成"};

// A video job's events: its start, whatever progress it showed, its verdict and the clear.
void ExpectVideoEvents(const RecordingWindow& window, const std::string& verdict) {
  ASSERT_TRUE(window.WaitForEvent("clear"));
  auto events = window.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "caption:开始下载视频");
  EXPECT_EQ(events[events.size() - 2], "caption:" + verdict);
  EXPECT_EQ(events.back(), "clear");
  for (std::size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_TRUE(events[i].starts_with("caption:正在下载视频：")) << events[i];
  }
}

// Waits for a run's last caption, then checks all of them in order, and that the box was
// cleared once (the picture run does so while its jobs still run).
void ExpectCaptions(const RecordingWindow& window, const std::vector<std::string>& captions) {
  ASSERT_TRUE(window.WaitForEvent("caption:" + captions.back()));
  EXPECT_THAT(window.Captions(), ElementsAreArray(captions));
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = window.Events();
    return std::count(events.begin(), events.end(), "clear") == 1;
  }));
}

// What a paste did.
struct PasteRun {
  std::vector<std::string> requests;  // to the service, in order
  std::vector<std::string> events;    // of its window, once the checks were done
  // Watched: the files under the root (relative paths, UTF-8) at the verdict and at each
  // caption watched.
  std::map<std::string, std::vector<std::string>> filesAt;
};

// Pastes text into a recording window of its own, with service's settings and a download
// folder of its own. Expects the captions, every one in order, the verdict last; then
// exactly files in the paste's dated folder, which the root holds alone, or with no files
// nothing at all under the root. With watchedAt, takes down the files under the root at
// the verdict and at each of those captions.
PasteRun RunPaste(FakeService& service, const Text& text, const std::vector<std::string>& captions,
                  const Files& files = {},
                  const std::optional<std::vector<std::string>>& watchedAt = std::nullopt) {
  TempDir downloads;
  Settings settings = service.MakeSettings(downloads.Path());
  const fs::path root = PrepareDownloads(settings);
  RecordingWindow window(settings);
  if (watchedAt) window.WatchFiles(root, *watchedAt);
  const std::size_t before = service.Requests().size();
  SharePipeline(window, settings, text);

  ExpectCaptions(window, captions);
  if (files.empty()) {
    EXPECT_THAT(EntriesOf(root), IsEmpty());
  } else {
    ExpectFilesEventually(root / Utf8Path(FixedBatchName()), files);
    EXPECT_EQ(EntriesOf(root), std::set<std::string>{FixedBatchName()});
  }
  PasteRun run;
  const auto requests = service.Requests();
  run.requests.assign(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
  run.events = window.Events();
  if (watchedAt) {
    for (const std::string& caption : *watchedAt) run.filesAt[caption] = window.FilesAt(caption);
    run.filesAt[captions.back()] = window.FilesAt(captions.back());
  }
  return run;
}

TEST_F(SharePipelineTest, PictureNoteSavesEveryPictureUnderItsDigest) {
  service_.AddNote("AbC123", "note_pictures.html");
  const PasteRun run =
      RunPaste(service_, ShareText("AbC123"), kThreePictureCaptions, ThreePictures());

  // The redirect is not followed; the note page is asked for as a desktop browser.
  const auto& requests = run.requests;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /AbC123 HTTP/1.1");
  EXPECT_EQ(RequestTarget(requests[1]), "/discovery/item/AbC123?xsec_source=app_share");
  EXPECT_THAT(requests[1],
              HasSubstr("\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 "
                        "(KHTML, like Gecko) Chrome/94.0.4606.71 Safari/537.36 "
                        "Core/1.94.241.400 QQBrowser/12.5.5636.400\r\n"));
  EXPECT_THAT(requests[1], Not(HasSubstr("MSIE")));
}

// The clock is read once per note, when its first file starts: a clock that moves on at
// every reading still leaves all of a note's pictures in one folder, and the next note in
// the next second's.
TEST_F(SharePipelineTest, ANotesPicturesLandInTheOneFolderItsFirstPictureChose) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  settings_.clock = [calls] { return LocalDateTime{2024, 5, 16, 14, 55, 24 + (*calls)++}; };
  service_.AddNote("AbC123", "note_pictures.html");
  const std::string other = "img/other!nd_dft_wlteh_jpg_3";
  const std::string otherBytes = PictureBytes(7, 30000);
  service_.AddMediaFile(other, otherBytes);
  service_.AddNotePage("TwO222", "<script>{\"urlDefault\":\"http:\\u002F\\u002F" +
                                     service_.MediaHost() + "\\u002F" + other + "\"}</script>");
  RecordingWindow window(settings_);
  SharePipeline(window, settings_, ShareText("AbC123") + "\n" + ShareText("TwO222"));

  ASSERT_TRUE(window.WaitForEvent("caption:下载完成"));
  EXPECT_EQ(calls->load(), 2);
  ExpectFilesEventually(root_ / Utf8Path("2024年5月16日14时55分24秒"), ThreePictures());
  ExpectFilesEventually(root_ / Utf8Path("2024年5月16日14时55分25秒"),
                        {{Md5OfText(service_.MediaPrefix() + other) + ".webp", otherBytes}},
                        /*noteText=*/false);
  EXPECT_EQ(EntriesOf(root_),
            (std::set<std::string>{"2024年5月16日14时55分24秒", "2024年5月16日14时55分25秒"}));
}

TEST_F(SharePipelineTest, VideoNoteStartsOneVideoJobThatFinishesTheRun) {
  service_.AddNote("ViD456", "note_video.html");
  SharePipeline(window_, settings_, ShareText("ViD456"));

  // The job, not the run, writes the last caption and clears the box, from its thread.
  ExpectVideoEvents(window_, "下载完成");
  EXPECT_EQ(window_.ClearsFromOtherThreads(), 1);
  ExpectFilesEventually(Batch(), {{Md5OfText(kVideoKey) + ".mp4", video_}});
}

TEST_F(SharePipelineTest, PageWithVideoKeyAndPicturesTakesTheVideoPath) {
  service_.AddNote("BoTh77", "note_both.html");
  SharePipeline(window_, settings_, ShareText("BoTh77"));

  ExpectVideoEvents(window_, "下载完成");
  ExpectFilesEventually(Batch(), {{Md5OfText(kVideoKey) + ".mp4", video_}});
}

// Every way to an empty page ends alike: no pictures, no folder, the failure told (why, where
// the answers say it), the box cleared.
TEST_F(SharePipelineTest, EmptyAnswersEndWithoutFolder) {
  struct Case {
    std::string code;
    std::vector<std::string> targets;
    std::string verdict;
  };
  const Case cases[] = {
      // a page that names nothing to save, for no reason it gives
      {"NoNe01", {"/NoNe01", "/discovery/item/NoNe01?xsec_source=app_share"}, "下载失败"},
      // no markers: no note address, no page request; the link leads to no note
      {"NoMark", {"/NoMark"}, "下载失败：链接无效或已过期"},
      {"Gone42", {"/Gone42"}, "下载失败：链接无效或已过期"},  // the short link's host: 404
      {"", {"/"}, "下载失败：链接无效或已过期"},              // the text ends with the prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FakeService service;
    if (c.code == "NoNe01") service.AddNote("NoNe01", "note_none.html");
    if (c.code == "NoMark") service.AddShortLinkBody("NoMark", "<html><body>moved</body></html>");
    const PasteRun run = RunPaste(service, Cp936(kShareLead) + service.ShortLinkPrefix() + c.code,
                                  {"开始下载图片：0/0", c.verdict});
    EXPECT_THAT(run.events,
                ElementsAre("caption:开始下载图片：0/0", "caption:" + c.verdict, "clear"));
    EXPECT_THAT(Targets(run.requests), ElementsAreArray(c.targets));
  }
}

TEST_F(SharePipelineTest, TextWithoutThePrefixShowsTheErrorAndRequestsNothing) {
  const std::string prefix = settings_.shortLinkPrefixes[0];
  std::string capitals = prefix;
  std::transform(capitals.begin(), capitals.end(), capitals.begin(), ::toupper);
  const Text texts[] = {
      Cp936("复制这段话打开小红书"),
      Cp936(kShareLead) + capitals + "AbC123",                  // the check is exact
      Cp936(kShareLead) + prefix.substr(0, prefix.size() - 1),  // typed up to the port
      "h",
      // Without a scheme only where no other scheme stands before it, nor a longer host.
      "ftp://" + HostOf(prefix) + "/AbC123", "x" + HostOf(prefix) + "/AbC123",
      // A note's own address only with its id.
      "http://www.xiaohongshu.com/explore/?xsec_token=AB",
      "\xA1",      // a character's first byte alone
      "\xA1\xA2",  // 、, no blank
  };
  for (const Text& text : texts) {
    SCOPED_TRACE(Utf8(text));
    RecordingWindow window(settings_);
    SharePipeline(window, settings_, text);
    EXPECT_THAT(window.Events(), ElementsAre("error"));  // and no clearing: the text stays
  }
  EXPECT_THAT(service_.Requests(), IsEmpty());
}

TEST_F(SharePipelineTest, EmptyTextDoesNothing) {
  SharePipeline(window_, settings_, Text());
  EXPECT_THAT(window_.Events(), IsEmpty());
  EXPECT_THAT(service_.Requests(), IsEmpty());
}

// A box of blanks alone (Enter pressed in the empty box, a stray space) is as good as
// empty: no request, no box, no caption.
TEST_F(SharePipelineTest, BlankTextsDoNothing) {
  const Text texts[] = {" ",    "\t",   "\n",       "\r\n",     "\n\n\n",
                        "\x0B", "\x0C", " \t \r\n", "\xA1\xA1", " \xA1\xA1\r\n\xA1\xA1"};
  for (const Text& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    RecordingWindow window(settings_);
    SharePipeline(window, settings_, text);
    EXPECT_THAT(window.Events(), IsEmpty());
  }
  EXPECT_THAT(service_.Requests(), IsEmpty());
}

// Every link of the text is requested, in the order they stand, scheme and host included;
// the one before the note's link leads nowhere.
TEST_F(SharePipelineTest, EveryLinkOfTheTextIsRequestedInOrder) {
  service_.AddNote("AbC123", "note_pictures.html");
  const struct {
    std::string text;
    std::string firstHost, host;
  } cases[] = {
      {Prefix(0) + "Old999 " + Prefix(0) + "AbC123", HostOf(Prefix(0)), HostOf(Prefix(0))},
      {Prefix(0) + "Old999 " + Prefix(2) + "AbC123", HostOf(Prefix(0)), HostOf(Prefix(2))},
      {Prefix(2) + "Old999\n" + Prefix(0) + "AbC123", HostOf(Prefix(2)), HostOf(Prefix(0))},
      {Prefix(2) + "Old999" + Prefix(0) + "AbC123", HostOf(Prefix(2)), HostOf(Prefix(0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PasteRun run =
        RunPaste(service_, c.text,
                 {"开始下载图片：0/0", "开始下载图片：0/3", "正在下载：1/3", "正在下载：2/3",
                  "正在下载：3/3", "部分下载失败：3/3，1 篇笔记无法读取"},
                 ThreePictures());
    const auto& requests = run.requests;
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(RequestTarget(requests[0]), "/Old999");
    EXPECT_EQ(HeaderOf(requests[0], "Host"), c.firstHost);
    EXPECT_EQ(RequestTarget(requests[1]), "/AbC123");
    EXPECT_EQ(HeaderOf(requests[1], "Host"), c.host);
  }
}

// Share texts in the forms people paste today save the note's files.
TEST_F(SharePipelineTest, TodaysShareTextsSaveTheNotesFiles) {
  const struct {
    const char* what;
    Text text;
    std::string code;
    int prefix;
  } cases[] = {
      {"the app's text with a title", TodaysText(1, Prefix(0) + "a/cEUvjvndbsAdb"),
       "a/cEUvjvndbsAdb", 0},
      {"the app's text with a nickname", TodaysText(2, Prefix(0) + "a/x1Y2"), "a/x1Y2", 0},
      {"from the second host", TodaysText(2, Prefix(2) + "m/Cn77Ab"), "m/Cn77Ab", 2},
      {"words after a space", ShareText("AbC123") + " " + Cp936("打开小红书看看 now"), "AbC123", 0},
      {"a line break after it", ShareText("AbC123") + "\r\n" + Cp936("复制本条信息"), "AbC123", 0},
      {"a bare line feed after it", ShareText("AbC123") + "\nnext line", "AbC123", 0},
      {"the link last", ShareText("AbC123"), "AbC123", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_.AddNote(c.code, "note_pictures.html");
    const PasteRun run = RunPaste(service_, c.text, kThreePictureCaptions, ThreePictures());
    const auto& requests = run.requests;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /" + c.code + " HTTP/1.1");
    EXPECT_EQ(HeaderOf(requests[0], "Host"), HostOf(Prefix(c.prefix)));
    EXPECT_EQ(RequestTarget(requests[1]), "/discovery/item/" + c.code + "?xsec_source=app_share");
  }
}

// A short link answered without the address in its body leads on through its Location,
// when that is a whole http or https address; a body with the address wins.
TEST_F(SharePipelineTest, NoteAddressFromTheLocationWhenTheBodyHasNone) {
  // The note's address on the fake service of each case, which picks its own port.
  const std::string notePath = "/discovery/item/LoC001?xsec_source=app_share";
  const std::string note = "http://127.0.0.1:{PORT}" + notePath;
  const struct {
    std::string body, headers;
    std::vector<std::string> targets;
    bool saved;
  } cases[] = {
      {"<html><body>moved</body></html>",
       "Location: " + note + "\r\n",
       {"/LoC001", notePath},
       true},
      {"", "location: " + note + "\r\n", {"/LoC001", notePath}, true},
      {"<a href=\"" + note + "\">Temporary Redirect</a>.",
       "Location: " + Prefix(0) + "elsewhere\r\n",
       {"/LoC001", notePath},
       true},
      {"moved", "Location: " + notePath + "\r\n", {"/LoC001"}, false},  // not a whole address
      {"moved", "Location: ftp://127.0.0.1" + notePath + "\r\n", {"/LoC001"}, false},
      {"moved", "", {"/LoC001"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers + c.body);
    FakeService service;
    for (int i = 0; i < 3; ++i) {
      service.AddMediaFile(std::string("img/") + kPictureNames[i], pictures_[i]);
    }
    service.AddNote("LoC001", "note_pictures.html");
    auto onThisService = [&](std::string text) {
      const std::string port = HostOf(service.ShortLinkPrefix()).substr(10);
      for (auto at = text.find("{PORT}"); at != std::string::npos; at = text.find("{PORT}"))
        text.replace(at, 6, port);
      return text;
    };
    service.AddShortLinkBody("LoC001", onThisService(c.body), onThisService(c.headers));
    const Text text = Cp936(kShareLead) + service.ShortLinkPrefix() + "LoC001";
    const PasteRun run =
        c.saved ? RunPaste(service, text, kThreePictureCaptions, ThreePicturesOn(service))
                : RunPaste(service, text, {"开始下载图片：0/0", "下载失败：链接无效或已过期"});
    EXPECT_THAT(Targets(run.requests), ElementsAreArray(c.targets));
    if (!c.saved) {
      // No whole note address: the link leads to no note.
      EXPECT_THAT(run.events, ElementsAre("caption:开始下载图片：0/0",
                                          "caption:下载失败：链接无效或已过期", "clear"));
    }
  }
}

// Entries of today's pages end in webp_3; a match never runs on from one entry into the
// next, whatever the entry ends in.
TEST_F(SharePipelineTest, PictureEntriesEndingInWebpOrJpg) {
  const struct {
    const char* fixture;
    std::vector<std::string> paths;  // of the pictures on the media host
  } cases[] = {
      {"note_webp.html",
       {"202403211626/c4fcecea1b2d3e4f5a6b7c8d9e0f1a2b/1040g008310ovkvjm5u0!nd_dft_wlteh_webp_3",
        "202403211626/9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a/1040g008310ovkvjm5u1!nd_dft_wlteh_webp_3"}},
      {"note_mixed.html",
       {"mix/m1!nd_dft_wlteh_webp_3", "mix/m3!nd_dft_wlteh_jpg_3", "mix/m4!ND_DFT_WLTEH_WEBP_3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    Files files;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      const std::string bytes = PictureBytes(50 + static_cast<int>(i), 9000 + 31 * i);
      service_.AddMediaFile(c.paths[i], bytes);
      files.emplace_back(Md5OfText(service_.MediaPrefix() + c.paths[i]) + ".webp", bytes);
    }
    const std::string code = std::string("Pg") + c.fixture[5];
    service_.AddNote(code, c.fixture);

    const std::string n = std::to_string(c.paths.size());
    std::vector<std::string> captions = {"开始下载图片：0/" + n};
    for (std::size_t i = 1; i <= c.paths.size(); ++i) {
      captions.push_back("正在下载：" + std::to_string(i) + "/" + n);
    }
    captions.push_back("下载完成");
    RunPaste(service_, ShareText(code), captions, files);
  }
}

// What became of the pictures is what the last caption says, and it says so only once the
// files it speaks of are on disk: the files under the root are taken down as each caption is
// written. A folder in which nothing was saved is gone by then.
TEST_F(SharePipelineTest, TheVerdictFollowsTheFiles) {
  const struct {
    const char* what;
    std::string mediaConfig;
    std::vector<int> present;  // the pictures the host has
    std::string verdict;
  } cases[] = {
      {"all, slowly", "    location /img/ { limit_rate 10k; }\n", {0, 1, 2}, "下载完成"},
      {"every picture gone", "", {}, "下载失败"},
      {"the second gone", "", {0, 2}, "部分下载失败：2/3"},
      {"two gone", "", {1}, "部分下载失败：1/3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeService service(c.mediaConfig);
    std::vector<std::string> expected;
    Files files;
    for (int i : c.present) {
      service.AddMediaFile(std::string("img/") + kPictureNames[i], pictures_[i]);
      const std::string name =
          Md5OfText(service.MediaPrefix() + "img/" + kPictureNames[i]) + ".webp";
      expected.push_back(FixedBatchName() + "/" + name);
      files.emplace_back(name, pictures_[i]);
    }
    if (!c.present.empty()) expected = WithNoteText(expected, FixedBatchName());
    std::sort(expected.begin(), expected.end());
    service.AddNote("AbC123", "note_pictures.html");
    const PasteRun run = RunPaste(
        service, Cp936(kShareLead) + service.ShortLinkPrefix() + "AbC123",
        {"开始下载图片：0/3", "正在下载：1/3", "正在下载：2/3", "正在下载：3/3", c.verdict}, files,
        std::vector<std::string>{});
    EXPECT_EQ(run.filesAt.at(c.verdict), expected);
  }
}

// Two pastes while the first note's pictures still arrive: one count over both notes' files,
// one verdict when the last of them is saved. The second note, started in the same second,
// has a folder of its own.
TEST_F(SharePipelineTest, TwoNotesInFlightShareOneCount) {
  TempDir downloads;
  FakeService service("    location /img/ { limit_rate 10k; }\n");
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    service.AddMediaFile(std::string("img/") + kPictureNames[i], pictures_[i]);
    expected.push_back(FixedBatchName() + "/" +
                       Md5OfText(service.MediaPrefix() + "img/" + kPictureNames[i]) + ".webp");
  }
  const std::string other = "img/other!nd_dft_wlteh_jpg_3";
  service.AddMediaFile(other, PictureBytes(7, 30000));
  expected.push_back(FixedBatchName() + "(2)/" + Md5OfText(service.MediaPrefix() + other) +
                     ".webp");
  std::sort(expected.begin(), expected.end());
  service.AddNote("AbC123", "note_pictures.html");
  service.AddNotePage("OnE001", "<script>{\"urlDefault\":\"http:\\u002F\\u002F" +
                                    service.MediaHost() + "\\u002F" + other + "\"}</script>");
  Settings settings = service.MakeSettings(downloads.Path());
  const fs::path root = PrepareDownloads(settings);
  RecordingWindow window(settings);
  window.WatchFiles(root);
  const Text lead = Cp936(kShareLead) + settings.shortLinkPrefixes[0];
  SharePipeline(window, settings, lead + "AbC123");
  SharePipeline(window, settings, lead + "OnE001");

  ASSERT_TRUE(window.WaitForEvent("caption:下载完成"));
  const auto captions = window.Captions();
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.front(), "开始下载图片：0/3");
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "开始下载图片：0/1"), 1);
  EXPECT_EQ(std::count_if(captions.begin(), captions.end(),
                          [](const std::string& c) {
                            return c.starts_with("下载") || c.starts_with("部分");
                          }),
            1);
  ASSERT_GE(captions.size(), 2u);
  EXPECT_EQ(captions[captions.size() - 2], "正在下载：4/4");
  EXPECT_EQ(captions.back(), "下载完成");
  EXPECT_EQ(window.FilesAt("下载完成"), WithNoteText(expected, FixedBatchName()));
}

// Whether a caption is a verdict: what a run says once nothing is left to do.
bool IsVerdict(const std::string& caption) {
  return caption.starts_with("下载完成") || caption.starts_with("下载失败") ||
         caption.starts_with("部分下载失败");
}

// Three share texts, one of whose note pages answers 404, last or in the middle: the two
// notes read are saved, each in its folder, and the one verdict, last, counts the note not
// read. The files it speaks of are on disk when it shows.
TEST_F(SharePipelineTest, ANoteWhosePageFailsIsCountedInTheOneVerdict) {
  const std::string other = "img/other!nd_dft_wlteh_jpg_3";
  const std::string otherBytes = PictureBytes(7, 30000);
  for (const bool last : {true, false}) {
    SCOPED_TRACE(last ? "the last note's page fails" : "the middle note's page fails");
    TempDir downloads;
    FakeService service;
    for (int i = 0; i < 3; ++i) {
      service.AddMediaFile(std::string("img/") + kPictureNames[i], pictures_[i]);
    }
    service.AddMediaFile(other, otherBytes);
    service.AddNote("AbC123", "note_pictures.html");
    service.AddNotePage("TwO222", "<script>{\"urlDefault\":\"http:\\u002F\\u002F" +
                                      service.MediaHost() + "\\u002F" + other + "\"}</script>");
    // The short link leads on to a note page the service does not have: 404.
    service.AddShortLinkBody("GoNe03", "<a href=\"" + service.ShortLinkPrefix() +
                                           "discovery/item/GoNe03\">Temporary Redirect</a>.");
    Settings settings = service.MakeSettings(downloads.Path());
    const fs::path root = PrepareDownloads(settings);
    RecordingWindow window(settings);
    window.WatchFiles(root);
    const std::string codes[] = {"AbC123", last ? "TwO222" : "GoNe03", last ? "GoNe03" : "TwO222"};
    Text text;
    for (const std::string& code : codes) {
      text += TodaysText(1, service.ShortLinkPrefix() + code) + "\n";
    }
    SharePipeline(window, settings, text);

    const std::string verdict = "部分下载失败：4/4，1 篇笔记无法读取";
    ASSERT_TRUE(window.WaitForEvent("caption:" + verdict));
    const auto captions = window.Captions();
    EXPECT_EQ(std::count_if(captions.begin(), captions.end(), IsVerdict), 1)
        << ::testing::PrintToString(captions);
    EXPECT_EQ(captions.back(), verdict);
    EXPECT_EQ(captions.front(), "开始下载图片：0/3");
    EXPECT_EQ(std::count(captions.begin(), captions.end(), "开始下载图片：0/0"), 1);
    EXPECT_EQ(std::count(captions.begin(), captions.end(), "开始下载图片：0/1"), 1);
    EXPECT_EQ(std::count(captions.begin(), captions.end(), "正在下载：4/4"), 1);
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : ThreePicturesOn(service)) {
      expected.push_back(FixedBatchName() + "/" + name);
    }
    expected.push_back(FixedBatchName() + "(2)/" + Md5OfText(service.MediaPrefix() + other) +
                       ".webp");
    EXPECT_EQ(window.FilesAt(verdict), WithNoteText(expected, FixedBatchName()));
    EXPECT_THAT(Targets(service.Requests()),
                ::testing::Contains("/discovery/item/GoNe03"));  // asked for, and failed
  }
}

// Where no note could be read, the verdict says why when every note failed for the same
// cause: no host answered the short link or the note page. Mixed with a page that held
// nothing, it is the bare "下载失败".
TEST_F(SharePipelineTest, WhenNoNoteCouldBeReadTheVerdictSaysWhy) {
  int closed;
  {
    ScriptedServer gone([](ScriptedConnection&) {});
    closed = gone.Port();
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/";
  Settings settings = settings_;
  settings.shortLinkPrefixes.push_back(refused);
  settings.noteAddressHosts.push_back("127.0.0.1:" + std::to_string(closed));
  const struct {
    const char* what;
    Text text;
    std::vector<std::string> captions;
  } cases[] = {
      {"a short link nobody answers",
       TodaysText(1, refused + "a/Ref001"),
       {"开始下载图片：0/0", "下载失败：网络连接失败"}},
      {"two of them, and a note page nobody answers",
       TodaysText(1, refused + "a/Ref001") + "\n" + TodaysText(2, refused + "a/Ref002") + "\n" +
           refused + "explore/65f1c0a2000000001203b5e1?xsec_token=AB",
       {"开始下载图片：0/0", "开始下载图片：0/0", "开始下载图片：0/0", "下载失败：网络连接失败"}},
      {"one nobody answers, one whose page holds nothing",
       TodaysText(1, refused + "a/Ref001") + "\n" + ShareText("NoNe01"),
       {"开始下载图片：0/0", "开始下载图片：0/0", "下载失败"}},
  };
  service_.AddNote("NoNe01", "note_none.html");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWindow window(settings);
    SharePipeline(window, settings, c.text);
    ExpectCaptions(window, c.captions);
  }
  EXPECT_THAT(EntriesOf(root_), IsEmpty());
}

// What the service answers today when it will not show a note, end to end over a real nginx:
// each way ends in the caption that tells the user what to do.
TEST_F(SharePipelineTest, WhatTheServiceAnswersSaysWhyNothingWasSaved) {
  const std::string gonePage =
      "<html><script>window.__INITIAL_STATE__={\"note\":{\"noteDetailMap\":{\"undefined\":{}},"
      "\"noteIds\":[\"undefined\"]}}</script></html>";
  FakeService service(
      "    location = /explore/aaaa00000000000000000001 {\n"
      "      return 302 /website-login/captcha?redirectPath=x&verifyType=102&verifyBiz=461;\n"
      "    }\n"
      "    location = /explore/aaaa00000000000000000002 {\n"
      "      return 302 /website-login/error?redirectPath=x&error_code=300012&"
      "httpStatus=461&verifyType=400;\n"
      "    }\n"
      "    location = /explore/aaaa00000000000000000003 {\n"
      "      return 302 /404/sec_Xy12?redirectPath=x&error_code=300031;\n"
      "    }\n"
      "    location /404/ { return 302 /404; }\n"
      "    location = /404 { return 200 '<html>你访问的页面不见了</html>'; }\n"
      "    location /website-login/ { return 200 '<html>安全限制</html>'; }\n"
      "    location = /explore/aaaa00000000000000000004 { return 461; }\n"
      "    location = /explore/aaaa00000000000000000005 { return 471; }\n"
      "    location = /explore/aaaa00000000000000000006 { return 410; }\n"
      "    location = /explore/aaaa00000000000000000007 {\n"
      "      default_type text/html; return 200 '" +
      gonePage +
      "';\n"
      "    }\n"
      "    location = / { return 200 '<html>home</html>'; }\n");
  TempDir downloads;
  Settings settings = service.MakeSettings(downloads.Path());
  const fs::path root = PrepareDownloads(settings);
  settings.noteAddressHosts.push_back(service.MediaHost());
  // A short link sent to the home page: the note is lost on the way.
  service.AddShortLinkBody("HoMe01", "", "Location: " + service.MediaPrefix() + "\r\n");
  auto note = [&](int n) {
    return service.MediaPrefix() + "explore/aaaa0000000000000000000" + std::to_string(n) +
           "?xsec_token=AB";
  };
  const std::string verify = "下载失败：小红书要求验证，请稍后再试";
  const std::string gone = "下载失败：笔记不存在或不可查看";
  const struct {
    const char* what;
    Text text;
    std::string verdict;
  } cases[] = {
      {"the verification page", note(1), verify},
      {"the risk page", note(2), verify},
      {"the 404 page by way of /404/sec_", note(3), gone},
      {"461", note(4), verify},
      {"471", note(5), verify},
      {"410", note(6), gone},
      {"a state that holds no note", note(7), gone},
      {"a short link to the home page", TodaysText(1, service.ShortLinkPrefix() + "HoMe01"),
       "下载失败：链接无效或已过期"},
      {"two notes, both asking for a check", note(1) + "\n" + note(4), verify},
      {"mixed: a check and a gone note", note(1) + "\n" + note(6), "下载失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWindow window(settings);
    SharePipeline(window, settings, c.text);
    ASSERT_TRUE(window.WaitForEvent("caption:" + c.verdict));
    const auto captions = window.Captions();
    EXPECT_EQ(captions.back(), c.verdict);
    EXPECT_EQ(std::count_if(captions.begin(), captions.end(), IsVerdict), 1)
        << ::testing::PrintToString(captions);
  }
  EXPECT_THAT(EntriesOf(root), IsEmpty());
}

// A paste whose note fails while the pictures of an earlier paste still arrive says nothing
// of it until they are done: then one verdict over both.
TEST_F(SharePipelineTest, AFailingNoteWhileOthersAreInFlightShowsNoVerdict) {
  TempDir downloads;
  FakeService service("    location /img/ { limit_rate 10k; }\n");
  for (int i = 0; i < 3; ++i) {
    service.AddMediaFile(std::string("img/") + kPictureNames[i], pictures_[i]);
  }
  service.AddNote("AbC123", "note_pictures.html");
  Settings settings = service.MakeSettings(downloads.Path());
  PrepareDownloads(settings);
  RecordingWindow window(settings);
  const Text lead = Cp936(kShareLead) + settings.shortLinkPrefixes[0];
  SharePipeline(window, settings, lead + "AbC123");
  SharePipeline(window, settings, lead + "NoNote");  // answered 404, no page to ask for

  const std::string verdict = "部分下载失败：3/3，1 篇笔记无法读取";
  ASSERT_TRUE(window.WaitForEvent("caption:" + verdict));
  const auto captions = window.Captions();
  EXPECT_THAT(captions, ElementsAre("开始下载图片：0/3", "开始下载图片：0/0", "正在下载：1/3",
                                    "正在下载：2/3", "正在下载：3/3", verdict));
}

// Two pastes of one note in one second, one after the other is done: two folders, each
// with the note's files.
TEST_F(SharePipelineTest, TwoPastesInOneSecondGetTwoFolders) {
  service_.AddNote("AbC123", "note_pictures.html");
  SharePipeline(window_, settings_, ShareText("AbC123"));
  ASSERT_TRUE(window_.WaitForEvent("caption:下载完成"));
  ExpectFilesEventually(Batch(), ThreePictures());
  SharePipeline(window_, settings_, ShareText("AbC123"));
  ASSERT_TRUE(WaitUntil([&] {
    const auto captions = window_.Captions();
    return std::count(captions.begin(), captions.end(), "下载完成") == 2;
  }));
  ExpectFilesEventually(root_ / Utf8Path(FixedBatchName() + "(2)"), ThreePictures());
  EXPECT_EQ(EntriesOf(root_), (std::set<std::string>{FixedBatchName(), FixedBatchName() + "(2)"}));
}

// A paste of 10,000 note addresses, every hundredth note with a picture and the rest
// answering 404, each from a quick local host: no verdict before its end, then one that
// counts them all; each note with a picture in a folder of its own.
TEST_F(SharePipelineTest, TenThousandLinksGiveOneVerdictAtTheirEnd) {
  constexpr int kNotes = 10000;
  constexpr int kEvery = 100;
  TempDir downloads;
  FakeService service;
  Settings settings = service.MakeSettings(downloads.Path());
  // nginx serves the note pages too: a request each, the query dropped.
  settings.noteAddressHosts.push_back(service.MediaHost());
  const fs::path root = PrepareDownloads(settings);
  std::string text;
  std::set<std::string> folders;
  for (int i = 0; i < kNotes; ++i) {
    const std::string id = "65f1c0a2" + std::to_string(10000000 + i);
    text += "http://" + service.MediaHost() + "/explore/" + id + "?xsec_token=AB\n";
    if (i % kEvery == 0) {
      const std::string picture = "img/" + id + "!nd_dft_wlteh_jpg_3";
      service.AddMediaFile(picture, PictureBytes(i, 100));
      service.AddMediaFile("explore/" + id, "<script>{\"urlDefault\":\"http:\\u002F\\u002F" +
                                                service.MediaHost() + "\\u002F" + picture +
                                                "\"}</script>");
      folders.insert(i == 0 ? FixedBatchName()
                            : FixedBatchName() + "(" + std::to_string(i / kEvery + 1) + ")");
    }
  }
  RecordingWindow window(settings);
  SharePipeline(window, settings, text);

  const std::string verdict = "部分下载失败：100/100，9900 篇笔记无法读取";
  ASSERT_TRUE(window.WaitForEvent("caption:" + verdict, 120));
  const auto captions = window.Captions();
  EXPECT_EQ(std::count_if(captions.begin(), captions.end(), IsVerdict), 1);
  EXPECT_EQ(captions.back(), verdict);
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "开始下载图片：0/0"), kNotes - 100);
  EXPECT_EQ(EntriesOf(root), folders);
}

// The first picture's host is slow: the other two arrive beside it, and are on disk while it
// still comes; the note's verdict waits for it.
TEST_F(SharePipelineTest, ASlowPictureHoldsOnlyItsOwnPlace) {
  FakeService service(std::string("    location = /img/") + kPictureNames[0] +
                      " { limit_rate 8k; }\n");
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    service.AddMediaFile(std::string("img/") + kPictureNames[i], pictures_[i]);
    files.push_back(FixedBatchName() + "/" +
                    Md5OfText(service.MediaPrefix() + "img/" + kPictureNames[i]) + ".webp");
  }
  service.AddNote("AbC123", "note_pictures.html");
  const PasteRun run = RunPaste(service, Cp936(kShareLead) + service.ShortLinkPrefix() + "AbC123",
                                kThreePictureCaptions, ThreePicturesOn(service),
                                std::vector<std::string>{"正在下载：2/3"});

  // 20,000 bytes at 8 KiB a second take over two seconds: the quick two were done long
  // before.
  std::vector<std::string> quick = {files[1], files[2]};
  std::sort(quick.begin(), quick.end());
  EXPECT_EQ(run.filesAt.at("正在下载：2/3"), WithNoteText(quick, FixedBatchName()));
  EXPECT_EQ(run.filesAt.at("下载完成"), WithNoteText(files, FixedBatchName()));
}

// Where the root cannot hold a folder, every file of the note fails, without a transfer, and
// the caption says so; nothing is made anywhere.
TEST_F(SharePipelineTest, RootThatIsNoFolderFailsTheNote) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a regular file", [](const fs::path& root) { MakeFile(root, "not a folder"); }},
#ifndef _WIN32
      {"a dangling link",
       [](const fs::path& root) { fs::create_symlink(root.parent_path() / "gone", root); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir downloads;
    FakeService service;
    for (int i = 0; i < 3; ++i) {
      service.AddMediaFile(std::string("img/") + kPictureNames[i], pictures_[i]);
    }
    service.AddMediaFile(kVideoKey, video_);
    service.AddNote("AbC123", "note_pictures.html");
    service.AddNote("ViD456", "note_video.html");
    Settings settings = service.MakeSettings(downloads.Path());
    c.make(settings.downloadRoot);
    settings.downloadRoot = PrepareDownloads(settings);
    const Text lead = Cp936(kShareLead) + settings.shortLinkPrefixes[0];

    RecordingWindow pictures(settings);
    SharePipeline(pictures, settings, lead + "AbC123");
    ExpectCaptions(pictures, {"开始下载图片：0/3", "正在下载：1/3", "正在下载：2/3",
                              "正在下载：3/3", "下载失败"});
    RecordingWindow video(settings);
    SharePipeline(video, settings, lead + "ViD456");
    ExpectCaptions(video, {"开始下载视频", "下载失败"});

    EXPECT_EQ(EntriesOf(downloads.Path()), std::set<std::string>{"小红书下载"});
    std::error_code error;
    EXPECT_FALSE(fs::is_directory(settings.downloadRoot, error));
  }
}

TEST_F(SharePipelineTest, VideoThatCannotBeFetchedSaysTheDownloadFailed) {
  service_.AddNote("ViD456", "note_video.html");
  service_.RemoveMediaFile(kVideoKey);
  SharePipeline(window_, settings_, ShareText("ViD456"));
  ExpectVideoEvents(window_, "下载失败");
  // Nothing was saved in its dated folder: the folder went with the job.
  EXPECT_FALSE(fs::exists(Batch()));
}

// While a video arrives the caption follows it, in percent of the announced length or in MB
// without one, rising and never repeating itself, and gives way to the verdict.
TEST_F(SharePipelineTest, VideoProgressThenTheVerdict) {
  constexpr std::size_t kPiece = 1 << 20;
  const struct {
    const char* what;
    bool announced;
    std::string unit;
  } cases[] = {{"with a length", true, "%"}, {"without a length", false, " MB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string video = PictureBytes(5, 4 * kPiece);
    ScriptedServer host([&](ScriptedConnection& connection) {
      connection.ReadRequest();
      connection.Send(c.announced
                          ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(video.size()) +
                                "\r\nConnection: close\r\n\r\n"
                          : std::string("HTTP/1.0 200 OK\r\n\r\n"));
      for (std::size_t at = 0; at < video.size(); at += kPiece) {
        connection.Send(std::string_view(video).substr(at, kPiece));
        connection.Stall(std::chrono::milliseconds(400));
      }
    });
    TempDir downloads;
    Settings settings = service_.MakeSettings(downloads.Path());
    settings.videoHostPrefix = host.Url("/");
    const fs::path root = PrepareDownloads(settings);
    service_.AddNote("ViD456", "note_video.html");
    RecordingWindow window(settings);
    SharePipeline(window, settings, ShareText("ViD456"));

    ASSERT_TRUE(window.WaitForEvent("clear", 60));
    const auto captions = window.Captions();
    ASSERT_GE(captions.size(), 4u) << ::testing::PrintToString(captions);
    EXPECT_EQ(captions.front(), "开始下载视频");
    EXPECT_EQ(captions.back(), "下载完成");
    const std::string lead = "正在下载视频：";
    double last = -1;
    for (std::size_t i = 1; i + 1 < captions.size(); ++i) {
      const std::string& caption = captions[i];
      ASSERT_TRUE(caption.starts_with(lead) && caption.ends_with(c.unit)) << caption;
      const std::string number =
          caption.substr(lead.size(), caption.size() - lead.size() - c.unit.size());
      ASSERT_FALSE(number.empty()) << caption;
      ASSERT_TRUE(std::all_of(number.begin(), number.end(), [](char d) {
        return std::isdigit(static_cast<unsigned char>(d)) || d == '.';
      })) << caption;
      if (!c.announced) {
        EXPECT_EQ(number.find('.'), number.size() - 2) << caption;
      }
      const double value = std::stod(number);
      EXPECT_GT(value, last) << caption;
      EXPECT_LE(value, c.announced ? 100 : 4) << caption;
      last = value;
    }
    EXPECT_EQ(ReadFile(root / Utf8Path(FixedBatchName()) / (Md5OfText(kVideoKey) + ".mp4")), video);
  }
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
    SharePipeline(window_, settings_, ShareText("BoTh77"));
  });
  SharePipeline(window_, settings_, ShareText("AbC123"));
  SetPendingEventsHook({});

  ASSERT_TRUE(fired);
  // The video may be done before the pictures start, but the outer run still reads its
  // note's page: one verdict, over both.
  ASSERT_TRUE(WaitUntil([&] {
    const auto events = window_.Events();
    return std::count(events.begin(), events.end(), "clear") == 2 &&
           std::find(events.begin(), events.end(), "caption:下载完成") != events.end();
  }));
  // The nested run (video) starts first; the outer one still saves its three pictures.
  const auto captions = window_.Captions();
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions[0], "开始下载视频");
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "开始下载图片：0/3"), 1);
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "下载完成"), 1);
  EXPECT_EQ(captions.back(), "下载完成");
  EXPECT_THAT(Targets(service_.Requests()),
              ElementsAre("/AbC123", "/BoTh77", "/discovery/item/BoTh77?xsec_source=app_share",
                          "/discovery/item/AbC123?xsec_source=app_share"));
  // Each note in a folder of its own, in the order they were read.
  ExpectFilesEventually(Batch(), {{Md5OfText(kVideoKey) + ".mp4", video_}});
  ExpectFilesEventually(root_ / Utf8Path(FixedBatchName() + "(2)"), ThreePictures());
}

// Every form of link people paste leads to its note's page: the requests each one makes,
// and the note's pictures saved.
TEST_F(SharePipelineTest, EveryLinkFormReachesItsNote) {
  const std::string id = "65f1c0a2000000001203b5e1";
  const std::string plain = HostOf(Prefix(0));  // 127.0.0.1 and the port
  const std::string other = HostOf(Prefix(2));  // localhost and the port
  const std::string closing1 = "\n\n把内容复制好，打开【小红书】即可看到笔记详情。";
  const std::string closing2 = " 跳转【小红书】看看笔记详情~";
  auto note = [](const std::string& code) {
    return "/discovery/item/" + code + "?xsec_source=app_share";
  };
  const struct {
    const char* what;
    Text text;
    std::vector<std::string> targets;
    std::string host;  // of the first request
  } cases[] = {
      {"the short link last", ShareText("AbC123"), {"/AbC123", note("AbC123")}, plain},
      {"a browser's /explore/ address",
       Cp936("http://" + plain + "/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed"),
       {"/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed"},
       plain},
      {"a browser's /discovery/item/ address",
       Cp936("http://" + plain + "/discovery/item/" + id + "?xsec_token=CD"),
       {"/discovery/item/" + id + "?xsec_token=CD"},
       plain},
      {"/explore/ on the other host",
       Cp936("http://" + other + "/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed"),
       {"/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed"},
       other},
      {"/discovery/item/ on the other host, amid words, without its fragment",
       Cp936("看看这个 http://" + other + "/discovery/item/" + id + "?xsec_token=CD#comment，好看"),
       {"/discovery/item/" + id + "?xsec_token=CD"},
       other},
      {"scheme and host in capitals",
       Cp936("HTTP://LOCALHOST" + other.substr(9) + "/explore/" + id +
             "?xsec_token=AB&xsec_source=pc_feed"),
       {"/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed"},
       "LOCALHOST" + other.substr(9)},
      {"an address without a query",
       Cp936("http://" + plain + "/explore/" + id),
       {"/explore/" + id},
       plain},
      {"a short link without a scheme",
       TodaysText(1, plain + "/m/Bare01"),
       {"/m/Bare01", note("m/Bare01")},
       plain},
      {"without a scheme on the other host",
       TodaysText(2, other + "/Bare02"),
       {"/Bare02", note("Bare02")},
       other},
      {"an /o/ code",
       TodaysText(1, Prefix(0) + "o/OoO111"),
       {"/o/OoO111", note("o/OoO111")},
       plain},
      {"an /n/ code", ShareText("n/NnN111"), {"/n/NnN111", note("n/NnN111")}, plain},
      {"the closing after two line breaks",
       Cp936(kShareLead + Prefix(0) + "a/Cls001" + closing1),
       {"/a/Cls001", note("a/Cls001")},
       plain},
      {"the closing after CR LF twice",
       Cp936(kShareLead + Prefix(2) +
             "a/Cls002\r\n\r\n把内容复制好，打开【小红书】即可看到笔记详情。"),
       {"/a/Cls002", note("a/Cls002")},
       other},
      {"the closing after a space",
       Cp936(kShareLead + Prefix(0) + "m/Cls003" + closing2),
       {"/m/Cls003", note("m/Cls003")},
       plain},
  };
  service_.AddNoteAt("/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed", "note_pictures.html");
  service_.AddNoteAt("/discovery/item/" + id + "?xsec_token=CD", "note_pictures.html");
  service_.AddNoteAt("/explore/" + id, "note_pictures.html");
  for (const char* code : {"AbC123", "m/Bare01", "Bare02", "o/OoO111", "n/NnN111", "a/Cls001",
                           "a/Cls002", "m/Cls003"}) {
    service_.AddNote(code, "note_pictures.html");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PasteRun run = RunPaste(service_, c.text, kThreePictureCaptions, ThreePictures());
    const auto& requests = run.requests;
    ASSERT_EQ(requests.size(), c.targets.size());
    EXPECT_THAT(Targets(requests), ElementsAreArray(c.targets));
    EXPECT_EQ(HeaderOf(requests.front(), "Host"), c.host);
    // The note page is asked for as a desktop browser, whichever way led to it.
    EXPECT_EQ(HeaderOf(requests.back(), "User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/94.0.4606.71 Safari/537.36 Core/1.94.241.400 QQBrowser/12.5.5636.400");
  }
}

// Share texts pasted together: each note is saved, one after the other, in a folder of its
// own though all were resolved within one second.
TEST_F(SharePipelineTest, SeveralShareTextsInOnePasteSaveEveryNote) {
  const std::string other = "img/other!nd_dft_wlteh_jpg_3";
  const std::string otherBytes = PictureBytes(7, 30000);
  service_.AddMediaFile(other, otherBytes);
  service_.AddNote("AbC123", "note_pictures.html");
  service_.AddNotePage("TwO222", "<script>{\"urlDefault\":\"http:\\u002F\\u002F" +
                                     service_.MediaHost() + "\\u002F" + other + "\"}</script>");
  service_.AddNote("ViD456", "note_video.html");
  const std::string otherFile = Md5OfText(service_.MediaPrefix() + other) + ".webp";
  const std::string videoFile = Md5OfText(kVideoKey) + ".mp4";
  auto note = [](const std::string& code) {
    return "/discovery/item/" + code + "?xsec_source=app_share";
  };

  SharePipeline(window_, settings_,
                TodaysText(1, Prefix(0) + "AbC123") + "\n" + TodaysText(2, Prefix(2) + "TwO222") +
                    "\r\n" + ShareText("ViD456"));

  // The video's job clears the box; the picture notes before it leave it.
  ASSERT_TRUE(window_.WaitForEvent("clear"));
  ASSERT_TRUE(WaitUntil([&] {
    const auto captions = window_.Captions();
    return !captions.empty() && captions.back() == "下载完成" &&
           std::count(captions.begin(), captions.end(), "开始下载视频") == 1;
  }));
  const auto captions = window_.Captions();
  EXPECT_EQ(captions.front(), "开始下载图片：0/3");
  const auto second = std::find(captions.begin(), captions.end(), "开始下载图片：0/1");
  EXPECT_NE(second, captions.end());
  EXPECT_NE(std::find(second, captions.end(), "开始下载视频"), captions.end());
  EXPECT_THAT(Targets(service_.Requests()), ElementsAre("/AbC123", note("AbC123"), "/TwO222",
                                                        note("TwO222"), "/ViD456", note("ViD456")));
  ExpectFilesEventually(Batch(), {{PictureFile(0), pictures_[0]},
                                  {PictureFile(1), pictures_[1]},
                                  {PictureFile(2), pictures_[2]}});
  ExpectFilesEventually(root_ / Utf8Path(FixedBatchName() + "(2)"), {{otherFile, otherBytes}},
                        /*noteText=*/false);
  ExpectFilesEventually(root_ / Utf8Path(FixedBatchName() + "(3)"), {{videoFile, video_}});
  EXPECT_EQ(EntriesOf(root_), (std::set<std::string>{FixedBatchName(), FixedBatchName() + "(2)",
                                                     FixedBatchName() + "(3)"}));
  const auto events = window_.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "clear"), 1);
}

// A paste handled while a paste of two links waits for its first request runs on its own;
// the outer paste then goes on with its second link, its notes in folders of their own.
TEST_F(SharePipelineTest, APasteDuringAPasteOfTwoRunsNested) {
  const std::string other = "img/other!nd_dft_wlteh_jpg_3";
  const std::string otherBytes = PictureBytes(7, 30000);
  service_.AddMediaFile(other, otherBytes);
  service_.AddNote("AbC123", "note_pictures.html");
  service_.AddNotePage("TwO222", "<script>{\"urlDefault\":\"http:\\u002F\\u002F" +
                                     service_.MediaHost() + "\\u002F" + other + "\"}</script>");
  service_.AddNote("ViD456", "note_video.html");
  bool fired = false;
  SetPendingEventsHook([&] {
    if (fired) return;
    fired = true;
    SharePipeline(window_, settings_, ShareText("ViD456"));
  });
  SharePipeline(window_, settings_, ShareText("AbC123") + " " + ShareText("TwO222"));
  SetPendingEventsHook({});

  ASSERT_TRUE(fired);
  auto note = [](const std::string& code) {
    return "/discovery/item/" + code + "?xsec_source=app_share";
  };
  EXPECT_THAT(Targets(service_.Requests()), ElementsAre("/AbC123", "/ViD456", note("ViD456"),
                                                        note("AbC123"), "/TwO222", note("TwO222")));
  // The nested paste's note is read first and takes the second's first folder; the outer
  // paste's notes take the next ones.
  ExpectFilesEventually(Batch(), {{Md5OfText(kVideoKey) + ".mp4", video_}});
  ExpectFilesEventually(root_ / Utf8Path(FixedBatchName() + "(2)"), ThreePictures());
  ExpectFilesEventually(root_ / Utf8Path(FixedBatchName() + "(3)"),
                        {{Md5OfText(service_.MediaPrefix() + other) + ".webp", otherBytes}},
                        /*noteText=*/false);
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = window_.Events();
    return std::count(events.begin(), events.end(), "clear") == 2 &&
           window_.Captions().back() == "下载完成";
  }));
  const auto captions = window_.Captions();
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "下载完成"), 1);
}

// A note whose link comes again, or comes as another form of link, is saved once.
TEST_F(SharePipelineTest, ANoteIsSavedOnceWhateverLinksLeadToIt) {
  const std::string plain = HostOf(Prefix(0));
  const std::string other = HostOf(Prefix(2));
  const std::string note = "/discovery/item/AbC123?xsec_source=app_share";
  service_.AddNote("AbC123", "note_pictures.html");
  service_.AddNoteAt("/explore/AbC123?xsec_token=X", "note_pictures.html");
  const struct {
    const char* what;
    Text text;
    std::vector<std::string> targets;
  } cases[] = {
      {"the same link twice", ShareText("AbC123") + "\n" + ShareText("AbC123"), {"/AbC123", note}},
      {"with and without its scheme",
       Cp936(plain + "/AbC123 ") + ShareText("AbC123"),
       {"/AbC123", note}},
      {"the short link, then the browser's address",
       ShareText("AbC123") + " http://" + other + "/explore/AbC123?xsec_token=X",
       {"/AbC123", note}},
      {"the browser's address, then the short link",
       "http://" + plain + "/explore/AbC123?xsec_token=X " + ShareText("AbC123"),
       {"/explore/AbC123?xsec_token=X", "/AbC123"}},
      {"both browser addresses",
       "http://" + plain + "/explore/AbC123?xsec_token=X http://" + other +
           "/discovery/item/AbC123?xsec_token=Y",
       {"/explore/AbC123?xsec_token=X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PasteRun run = RunPaste(service_, c.text, kThreePictureCaptions, ThreePictures());
    EXPECT_THAT(Targets(run.requests), ElementsAreArray(c.targets));
  }
}

// A video note of today names no key: its best stream is saved, under its master's digest.
TEST_F(SharePipelineTest, VideoFromTheNotesStreams) {
  const std::string master = "stream/79/110/259/01e650e3b1a2c4d501037003f8b1c2d3e4_259.mp4";
  const std::string stream = PictureBytes(31, 200000);
  service_.AddMediaFile(master, stream);
  service_.AddNote("StR001", "note_stream_video.html");
  SharePipeline(window_, settings_, ShareText("StR001"));

  ExpectVideoEvents(window_, "下载完成");
  ExpectFilesEventually(Batch(), {{Md5OfText(service_.MediaPrefix() + master) + ".mp4", stream}});
  EXPECT_THAT(Targets(service_.Requests()),
              ElementsAre("/StR001", "/discovery/item/StR001?xsec_source=app_share"));
}

// A live picture's clip lands beside its picture, under the picture's name; the clips count
// among the note's files.
TEST_F(SharePipelineTest, LiveClipsBesideTheirPictures) {
  const std::string clipPaths[] = {"stream/1/10/19/01e6a8f2c71d3b9a01007002f1e2d3c4b5_19.mp4",
                                   "stream/1/10/19/01e6a8f2c71d3b9a01007002f6a7b8c9d0_19.mp4"};
  Files files;
  for (int i = 1; i <= 4; ++i) {
    const std::string path = "img/l" + std::to_string(i) + "!nd_dft_wlteh_jpg_3";
    const std::string bytes = PictureBytes(60 + i, 10000 + 17 * i);
    service_.AddMediaFile(path, bytes);
    const std::string name = Md5OfText(service_.MediaPrefix() + path);
    files.emplace_back(name + ".webp", bytes);
    if (i == 2 || i == 4) {
      const std::string clip = PictureBytes(70 + i, 40000 + i);
      service_.AddMediaFile(clipPaths[i / 2 - 1], clip);
      files.emplace_back(name + ".mp4", clip);
    }
  }
  service_.AddNote("LiV001", "note_live.html");
  RunPaste(service_, ShareText("LiV001"),
           {"开始下载图片：0/6", "正在下载：1/6", "正在下载：2/6", "正在下载：3/6", "正在下载：4/6",
            "正在下载：5/6", "正在下载：6/6", "下载完成"},
           files);
}

#ifndef _WIN32
constexpr const char* kSecureInnerFlag = "XHS_PIPELINE_SECURE_INNER";

// The https forms need a peer that this process trusts: the check runs once more in a
// private mount namespace, where the test's certificate is the one trusted authority.
TEST(SharePipelineSecureTest, HttpsLinksOfBothHosts) {
  const std::string flags = ::geteuid() == 0 ? "-m" : "-rm";
  if (std::system(("unshare " + flags + " true >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "this system allows no private mount namespace";
  }
  const std::string command = std::string(kSecureInnerFlag) + "=1 unshare " + flags + " '" +
                              fs::read_symlink("/proc/self/exe").string() +
                              "' --gtest_filter=SharePipelineTest.DISABLED_SecureInsideNamespace"
                              " --gtest_also_run_disabled_tests";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(SharePipelineTest, DISABLED_SecureInsideNamespace) {
  if (!std::getenv(kSecureInnerFlag)) GTEST_SKIP() << "runs only inside the namespace";
  TempDir work;
  ASSERT_TRUE(service_.StartSecureFront(work.Path()));
  ASSERT_TRUE(TrustOnly(service_.CertificateFile())) << std::strerror(errno);
  for (int prefix : {1, 3}) {
    const std::string link = service_.ShortLinkPrefixes()[prefix];
    SCOPED_TRACE(link);
    ASSERT_EQ(link.rfind("https://", 0), 0u);
    const std::string code = "m/Sec" + std::to_string(prefix);
    service_.AddNote(code, "note_pictures.html");
    const PasteRun run =
        RunPaste(service_, TodaysText(1, link + code), kThreePictureCaptions, ThreePictures());
    const auto& requests = run.requests;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(RequestTarget(requests[0]), "/" + code);
    EXPECT_EQ(HeaderOf(requests[0], "X-Forwarded-Proto"), "https");
    EXPECT_EQ(HeaderOf(requests[0], "Host"), HostOf(link));
  }
  // A browser's https address of the note, on either host: the page alone is asked for.
  const std::string id = "65f1c0a2000000001203b5e1";
  service_.AddNoteAt("/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed", "note_pictures.html");
  for (int prefix : {1, 3}) {
    const std::string address = "https://" + HostOf(service_.ShortLinkPrefixes()[prefix]) +
                                "/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed";
    SCOPED_TRACE(address);
    const PasteRun run = RunPaste(service_, address, kThreePictureCaptions, ThreePictures());
    const auto& requests = run.requests;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(RequestTarget(requests[0]), "/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed");
    EXPECT_EQ(HeaderOf(requests[0], "X-Forwarded-Proto"), "https");
  }
}

#endif

}  // namespace
}  // namespace xhs::test
