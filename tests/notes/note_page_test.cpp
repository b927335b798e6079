// What a fetched note page holds: which way its note is saved, the video's key or stream,
// the picture addresses and the live pictures' clips; pages from the fixtures and inline.
#include "notes/note_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "text/codepage.hpp"
#include "text/escape.hpp"
#include "text/text_extract.hpp"
#include "text/text_search.hpp"

namespace xhs::test {
namespace {

using ::testing::ElementsAreArray;

constexpr std::string_view kMediaHost = "127.0.0.1:8080";

// A fixture in code page 936, as it is stored.
Text RawFixture(const std::string& name) {
  const std::string page =
      ReadFile(std::filesystem::path(XHS_SOURCE_DIR) / "tests" / "fixtures" / name);
  EXPECT_FALSE(page.empty()) << name;
  return Utf8ToCp936(page);
}

// A fixture as the pipeline gets it: the media host filled in.
Text FixturePage(const std::string& name) {
  return ReplaceText(RawFixture(name), "{MEDIA}", kMediaHost);
}

Text Media(std::string_view path) {
  return "http://" + Text(kMediaHost) + "/" + Text(path);
}

Text StatePage(std::string_view state) {
  return "<html><body><script>window.__INITIAL_STATE__=" + Text(state) + "</script></body></html>";
}

const char* KindName(NotePage::Kind kind) {
  switch (kind) {
    case NotePage::Kind::kStreamVideo:
      return "stream video";
    case NotePage::Kind::kKeyVideo:
      return "video by key";
    case NotePage::Kind::kPictures:
      return "pictures";
    case NotePage::Kind::kNothing:
      return "nothing";
  }
  return "?";
}

// A page read as the pipeline reads it: its text for the patterns, its own bytes (UTF-8)
// for the state.
struct ReadPage {
  RegexObject regex;
  Text text;
  std::string bytes;
  NotePage note;
  explicit ReadPage(const Text& page)
      : text(page), bytes(Cp936ToUtf8(page)), note(regex, text, bytes) {}
};

// A picture's address, with its clip's master address after a space when it has one.
std::vector<Text> PicturesOf(const NotePage& note) {
  std::vector<Text> pictures;
  for (std::size_t i = 0; i < note.PictureCount(); ++i) {
    const VideoStream* clip = note.ClipOf(i);
    pictures.push_back(note.PictureAddress(i) + (clip ? " " + clip->masterUrl : Text()));
  }
  return pictures;
}

TEST(NotePage, WhatEachPageHolds) {
  using Kind = NotePage::Kind;
  const Text streamMaster = Media("stream/79/110/259/01e650e3b1a2c4d501037003f8b1c2d3e4_259.mp4");
  const struct {
    const char* what;
    Text page;
    Kind kind;
    Text video;  // the key, or the stream's master address
    std::vector<Text> pictures;
  } cases[] = {
      {"three pictures",
       FixturePage("note_pictures.html"),
       Kind::kPictures,
       "",
       {Media("img/p1!nd_dft_wlteh_jpg_3"), Media("img/p2!nd_dft_wlteh_jpg_3"),
        Media("img/p3!nd_dft_wlteh_jpg_3")}},
      {"webp entries",
       FixturePage("note_webp.html"),
       Kind::kPictures,
       "",
       {Media("202403211626/c4fcecea1b2d3e4f5a6b7c8d9e0f1a2b/"
              "1040g008310ovkvjm5u0!nd_dft_wlteh_webp_3"),
        Media("202403211626/9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a/"
              "1040g008310ovkvjm5u1!nd_dft_wlteh_webp_3")}},
      // The heif entry is live but matches no pattern: neither it nor a clip is saved.
      {"mixed endings",
       FixturePage("note_mixed.html"),
       Kind::kPictures,
       "",
       {Media("mix/m1!nd_dft_wlteh_webp_3"), Media("mix/m3!nd_dft_wlteh_jpg_3"),
        Media("mix/m4!ND_DFT_WLTEH_WEBP_3")}},
      {"live pictures with their clips",
       FixturePage("note_live.html"),
       Kind::kPictures,
       "",
       {Media("img/l1!nd_dft_wlteh_jpg_3"),
        Media("img/l2!nd_dft_wlteh_jpg_3") + " " +
            Media("stream/1/10/19/01e6a8f2c71d3b9a01007002f1e2d3c4b5_19.mp4"),
        Media("img/l3!nd_dft_wlteh_jpg_3"),
        Media("img/l4!nd_dft_wlteh_jpg_3") + " " +
            Media("stream/1/10/19/01e6a8f2c71d3b9a01007002f6a7b8c9d0_19.mp4")}},
      {"today's video: its best stream",
       FixturePage("note_stream_video.html"),
       Kind::kStreamVideo,
       streamMaster,
       {}},
      {"a key beside a stream: the key",
       FixturePage("note_video.html"),
       Kind::kKeyVideo,
       "pre_post/1040g2t031vid0e5k7",
       {}},
      {"a key beside pictures: the video",
       FixturePage("note_both.html"),
       Kind::kKeyVideo,
       "pre_post/1040g2t031vid0e5k7",
       {}},
      {"no state, no picture", FixturePage("note_none.html"), Kind::kNothing, "", {}},
      {"a page that did not come", "", Kind::kNothing, "", {}},
      {"an empty state", StatePage("{}"), Kind::kNothing, "", {}},
      {"pictures without a state",
       R"({"urlDefault":"http:\u002F\u002Fa\u002F1_jpg_3"})",
       Kind::kPictures,
       "",
       {"http://a/1_jpg_3"}},
      // The state decides before the page's words: the marker in a description is no key.
      {"a stream, and the marker in the text",
       StatePage(R"({"note":{"note":{"desc":"originVideoKey","video":{"media":{"stream":)"
                 R"({"h264":[{"masterUrl":"http://v/s.mp4"}]}}}}}})"),
       Kind::kStreamVideo,
       "http://v/s.mp4",
       {}},
      {"a state that does not parse, with a key",
       StatePage(R"({"video":{"consumer":{"originVideoKey":"pre\u002Fk1"}},)"),
       Kind::kKeyVideo,
       "pre/k1",
       {}},
      {"a video note naming neither key nor stream",
       StatePage(R"({"note":{"note":{"video":{"consumer":{"originVideoKey":""}}}}})"),
       Kind::kKeyVideo,
       "",
       {}},
      {"a video whose state holds NaN and Infinity: its stream",
       StatePage(R"({"note":{"note":{"duration":NaN,"video":{"consumer":{"originVideoKey":null},)"
                 R"("media":{"stream":{"h264":[{"masterUrl":"http://v/n.mp4","fps":Infinity,)"
                 R"("size":-Infinity}]}}}}}})"),
       Kind::kStreamVideo,
       "http://v/n.mp4",
       {}},
      // Nested too deep to be read: the page goes its patterns' way.
      {"a state nested too deep, with a key",
       StatePage(std::string(2000, '[') +
                 R"({"video":{"originVideoKey":"pre\u002Fdeep"},)"
                 R"("media":{"stream":{"h264":[{"masterUrl":"http://v/s.mp4"}]}}})" +
                 std::string(2000, ']')),
       Kind::kKeyVideo,
       "pre/deep",
       {}},
      {"a state nested too deep, with pictures",
       StatePage(std::string(2000, '[') + R"({"urlDefault":"http:\u002F\u002Fa\u002F1_jpg_3"})" +
                 std::string(2000, ']')),
       Kind::kPictures,
       "",
       {"http://a/1_jpg_3"}},
      // The state names no note: whatever the page's words, nothing is saved.
      {"a deleted note",
       StatePage(R"({"note":{"noteDetailMap":{"undefined":{"note":{}}},"noteIds":["undefined"]},)"
                 R"("feed":{"items":[{"urlDefault":"http:\u002F\u002Fa\u002F1_jpg_3",)"
                 R"("originVideoKey":"k"}]}})"),
       Kind::kNothing,
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadPage read(c.page);
    const NotePage& note = read.note;
    EXPECT_STREQ(KindName(note.Holds()), KindName(c.kind));
    if (c.kind == Kind::kKeyVideo) {
      EXPECT_EQ(note.VideoKey(), c.video);
    }
    if (c.kind == Kind::kStreamVideo) {
      EXPECT_EQ(note.Stream().masterUrl, c.video);
    }
    EXPECT_THAT(PicturesOf(note), ElementsAreArray(c.pictures));
    std::size_t clips = 0;
    for (const Text& picture : c.pictures) clips += FindText(picture, " ") != kNotFound;
    EXPECT_EQ(note.ClipCount(), clips);
  }
}

// What the note says comes from the page's bytes, emoji kept, though the text the patterns
// read is code page 936; a note that is gone says so.
TEST(NotePage, WhatTheNoteSaysAndANoteGone) {
  RegexObject regex;
  const std::string bytes =
      "<script>window.__INITIAL_STATE__={\"note\":{\"noteDetailMap\":{\"a\":"
      "{\"note\":{\"title\":\"\xE6\xB5\xB7 \xF0\x9F\x8C\x85\","
      "\"imageList\":[{\"urlDefault\":\"http://a/1_jpg_3\"}]}}}}}</script>";
  const Text text = Utf8ToCp936(bytes);
  const NotePage note(regex, text, bytes);
  EXPECT_EQ(note.Holds(), NotePage::Kind::kPictures);
  EXPECT_FALSE(note.NoteGone());
  ASSERT_TRUE(note.Says());
  EXPECT_EQ(note.Says()->title, "\xE6\xB5\xB7 \xF0\x9F\x8C\x85");

  const std::string goneBytes =
      "<script>window.__INITIAL_STATE__={\"note\":{\"noteDetailMap\":{}}}</script>";
  const NotePage gone(regex, goneBytes, goneBytes);
  EXPECT_EQ(gone.Holds(), NotePage::Kind::kNothing);
  EXPECT_TRUE(gone.NoteGone());
  EXPECT_FALSE(gone.Says());
}

// The stream's mirrors come with it, in the state's order.
TEST(NotePage, StreamWithItsMirrors) {
  const ReadPage read(FixturePage("note_stream_video.html"));
  const NotePage& note = read.note;
  ASSERT_EQ(note.Holds(), NotePage::Kind::kStreamVideo);
  const std::string path = "stream/79/110/259/01e650e3b1a2c4d501037003f8b1c2d3e4_259.mp4";
  EXPECT_THAT(note.Stream().backupUrls,
              ElementsAreArray({Media("mirror-a/" + path),
                                Media("mirror-b/" + path +
                                      "?sign=5c0e9f3a7d21b84e6f90a1c2d3e4f5a6&t=6650f1c0")}));
}

// The key as the whole rest of the page decoded would give it.
Text KeyFromWholeRest(const Text& page) {
  return TextBetween(UnescapeUnicode(TextRightOf(page, "originVideo")), "Key\":\"", "\"");
}

TEST(VideoKeyOfPage, GivesWhatDecodingTheWholeRestGives) {
  // JSON as note pages have it, escapes and Chinese included, with runs to cut at.
  const Text filler = Utf8ToCp936(
      "{\"desc\":\"海边\\u002F日落\\ud83c\\udf05 "
      "#周末[话题]#\",\"tags\":[\"a\\x41\",\"%41\"]},\r\n");
  Text big;
  while (big.size() < 300000) big += filler;
  const Text key = "pre_post\\u002F1040g2t031vid0e5k7";
  const std::vector<Text> pages = {
      RawFixture("note_video.html"),
      RawFixture("note_both.html"),
      "\"originVideoKey\":\"" + key + "\"",
      "originVideo" + big + "Key\":\"" + key + "\"" + big,
      "originVideoKey\\u0022:\\u0022" + key + "\\u0022,",  // the quotes escaped too
      "originVideoKey\":\"" + big + "\"",                  // a key longer than a piece
      "originVideoKey\":\"unterminated" + big,
      "originVideo" + big,                                     // no key at all
      "originVideo\\x00Key\":\"hidden\"",                      // a zero ends the text first
      "originVideoKey\":\"first\" originVideoKey\":\"last\"",  // the last area counts
      "no area Key\":\"k\"",
      "",
      "originVideo",
  };
  std::vector<Text> generated;
  const std::vector<Text> parts = {"originVideo", "Key\":\"",
                                   "\"",          "\\u0022",
                                   "\\x22",       "%22",
                                   "\\",          "\r\n",
                                   "\xD6\xD0",    "\x80",
                                   "'",           "{$}",
                                   "%u00",        "abcdefghijklmnopqrstuvwxyz0123456789",
                                   "\\x00",       "Key"};
  std::mt19937 random(99);
  std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
  for (int i = 0; i < 2000; ++i) {
    Text page;
    for (int n = 0; n < 30; ++n) page += parts[pick(random)];
    generated.push_back(std::move(page));
  }
  for (const std::vector<Text>* set : {&pages, static_cast<const std::vector<Text>*>(&generated)}) {
    for (const Text& page : *set) {
      const Text expected = KeyFromWholeRest(page);
      for (std::size_t pieceBytes :
           {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{256} << 10}) {
        ASSERT_EQ(detail::VideoKeyOfPage(page, pieceBytes), expected)
            << "pieces of " << pieceBytes << " in "
            << ::testing::PrintToString(page.substr(0, 300));
      }
    }
  }
  EXPECT_EQ(detail::VideoKeyOfPage(pages[2]), "pre_post/1040g2t031vid0e5k7");
  EXPECT_EQ(detail::VideoKeyOfPage(pages[3]), "pre_post/1040g2t031vid0e5k7");
  EXPECT_EQ(detail::VideoKeyOfPage(pages[4]), "pre_post/1040g2t031vid0e5k7");
  EXPECT_EQ(detail::VideoKeyOfPage(pages[9]), "last");
}

}  // namespace
}  // namespace xhs::test
