// The note page's state read with a JSON parser: the stream choice, the video key, the
// clips of live pictures, which object is the note, and pages whose state is missing or
// broken; node tells what a JavaScript engine makes of the same scripts.
#include "notes/note_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <string>
#include <vector>

#include "notes/note_state_reader.hpp"
#include "notes/picture_matches.hpp"
#include "regex/regex_object.hpp"
#include "support/node_oracle.hpp"
#include "support/test_files.hpp"
#include "text/codepage.hpp"
#include "text/escape.hpp"
#include "text/text_search.hpp"

namespace xhs::test {
namespace {

constexpr std::string_view kMediaHost = "127.0.0.1:8080";

// The script's text without the page around it. PageOf puts it into a page for the reader, while
// the first oracle test hands the same text to node, so both sides judge one script.
std::string StateScript(std::string_view state) {
  return "window.__INITIAL_STATE__=" + std::string(state);
}

// The page's text is taken to be in code page 936. ReadState converts it before reading, so a
// state with UTF-8 bytes belongs in Utf8Page instead.
Text PageOf(std::string_view state) {
  return "<html><body><script>" + StateScript(state) + "</script>\n</body></html>";
}

// A fixture as the pipeline gets it: decoded to code page 936, the media host filled in.
Text FixturePage(const std::string& name) {
  const std::string page = ReadFile(std::string(XHS_SOURCE_DIR) + "/tests/fixtures/" + name);
  // An unreadable or empty fixture is reported by name and the test goes on, so further failures
  // may follow from this one.
  EXPECT_FALSE(page.empty()) << name;
  return ReplaceText(Utf8ToCp936(page), "{MEDIA}", kMediaHost);
}

// The reader takes the page's own bytes: the pages here are written in code page 936.
NoteState ReadState(const Text& page) {
  // The input is converted to UTF-8, but the addresses in the resulting state are code page 936
  // again: the tests compare them with Text and pass Text to ClipOf.
  return ReadNoteState(Cp936ToUtf8(page));
}

Text Media(std::string_view path) {
  return "http://" + Text(kMediaHost) + "/" + Text(path);
}

// The stream text is the object of codec lists by itself, without a page or a note around it, as
// BestStream takes it.
struct StreamCase {
  const char* name;
  const char* stream;
  // Empty: no entry is chosen.
  std::vector<Text> urls;  // masterUrl, then backupUrls
};

// Flattens a stream into one list with the master address first, so that one comparison covers the
// choice of the entry, its mirrors and their order.
std::vector<Text> UrlsOf(const VideoStream& stream) {
  std::vector<Text> urls{stream.masterUrl};
  urls.insert(urls.end(), stream.backupUrls.begin(), stream.backupUrls.end());
  return urls;
}
// No stream gives an empty list. A chosen stream gives at least its master address, so the two
// cannot be confused.
std::vector<Text> UrlsOf(const std::optional<VideoStream>& stream) {
  return stream ? UrlsOf(*stream) : std::vector<Text>{};
}

// The largest width times height wins: 500 x 500 = 250,000 beats 2000 x 100 = 200,000. At equal
// area, as with 720 x 1280 and 1280 x 720, the codec decides in the order h264, h265, h266, av1,
// whatever order the state lists them in. Within one list the earlier entry stays.
TEST(BestStream, LargestThenCodecOrderThenFirst) {
  // Sizes that are absent, not numbers or without their partner count as no area: a width of 5000
  // alone does not beat anything, and the h264 entry wins by codec order. An entry needs a
  // non-empty string as masterUrl, or even 4000 x 4000 is passed over. Mirrors come from the
  // chosen entry; values among them that are not non-empty strings are dropped without ending the
  // list.
  const std::vector<StreamCase> cases = {
      {"larger wins over codec order",
       R"({"h264":[{"masterUrl":"a","width":720,"height":1280}],
           "h265":[{"masterUrl":"b","width":1080,"height":1920}],"av1":[]})",
       {"b"}},
      {"area, not width",
       R"({"h264":[{"masterUrl":"wide","width":2000,"height":100},
                   {"masterUrl":"big","width":500,"height":500}]})",
       {"big"}},
      {"equal size: h264 before h265, whatever the order written",
       R"({"h265":[{"masterUrl":"b","width":720,"height":1280}],
           "h264":[{"masterUrl":"a","width":1280,"height":720}]})",
       {"a"}},
      {"equal size: h265, h266, av1 in that order",
       R"({"av1":[{"masterUrl":"d","width":4,"height":4}],
           "h266":[{"masterUrl":"c","width":4,"height":4}],
           "h265":[{"masterUrl":"b","width":4,"height":4}]})",
       {"b"}},
      {"h266 before av1",
       R"({"av1":[{"masterUrl":"d","width":4,"height":4}],
           "h266":[{"masterUrl":"c","width":4,"height":4}]})",
       {"c"}},
      {"h266 present and largest",
       R"({"h264":[{"masterUrl":"a","width":720,"height":1280}],
           "h265":[{"masterUrl":"b","width":1080,"height":1920}],
           "h266":[{"masterUrl":"c","width":2160,"height":3840}],"av1":[]})",
       {"c"}},
      {"av1 largest",
       R"({"h264":[{"masterUrl":"a","width":1,"height":1}],
           "av1":[{"masterUrl":"d","width":2,"height":1}]})",
       {"d"}},
      {"equal size in one list: the first",
       R"({"h265":[{"masterUrl":"b1","width":9,"height":9},{"masterUrl":"b2","width":9,"height":9}]})",
       {"b1"}},
      {"entries without a usable masterUrl are passed over",
       R"({"h265":[{"width":4000,"height":4000},{"masterUrl":"","width":4000,"height":4000},
                   {"masterUrl":null,"width":4000,"height":4000},
                   {"masterUrl":7,"width":4000,"height":4000},
                   {"masterUrl":undefined,"width":4000,"height":4000}],
           "h264":[{"masterUrl":"a","width":1,"height":1}]})",
       {"a"}},
      {"empty lists", R"({"h264":[],"h265":[],"h266":[],"av1":[]})", {}},
      {"no lists", "{}", {}},
      {"lists of other names, or not lists",
       R"({"h263":[{"masterUrl":"x","width":9,"height":9}],"h264":{"masterUrl":"y"},"h265":null})",
       {}},
      {"missing sizes count as 0",
       R"({"h264":[{"masterUrl":"a"}],"h265":[{"masterUrl":"b","width":2,"height":2}]})",
       {"b"}},
      {"all sizes missing: codec order",
       R"({"h265":[{"masterUrl":"b"}],"h264":[{"masterUrl":"a"}]})",
       {"a"}},
      {"a width alone, or sizes that are not numbers, make no area",
       R"({"h264":[{"masterUrl":"a","width":5000},{"masterUrl":"b","width":"720","height":"1280"}],
           "h265":[{"masterUrl":"c","width":undefined,"height":-4}]})",
       {"a"}},
      {"fractional sizes",
       R"({"h264":[{"masterUrl":"a","width":2.5,"height":2}],"h265":[{"masterUrl":"b","width":2,"height":2}]})",
       {"a"}},
      {"backupUrls: strings in order, others dropped",
       R"({"h264":[{"masterUrl":"a","backupUrls":["m1",3,"",null,undefined,{"x":"y"},["z"],"m2"]}]})",
       {"a", "m1", "m2"}},
      {"backupUrls not a list", R"({"h264":[{"masterUrl":"a","backupUrls":"m1"}]})", {"a"}},
      {"backupUrls of the chosen entry only",
       R"({"h264":[{"masterUrl":"a","backupUrls":["ma"],"width":1,"height":1},
                   {"masterUrl":"b","backupUrls":["mb"],"width":2,"height":2}]})",
       {"b", "mb"}},
      {"escapes decoded",
       R"({"h265":[{"masterUrl":"http:\u002F\u002Fv\u002Fa.mp4","backupUrls":["http:\/\/m\/a.mp4?sign=1&t=2"]}]})",
       {"http://v/a.mp4", "http://m/a.mp4?sign=1&t=2"}},
      {"undefined inside strings stays",
       R"({"h264":[{"masterUrl":"http://v/undefined.mp4","backupUrls":["\"undefined\"","a\\",undefined,"b"]}]})",
       {"http://v/undefined.mp4", "\"undefined\"", "a\\", "b"}},
      {"not parsing", R"({"h264":[{"masterUrl":"a"}])", {}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UrlsOf(detail::BestStream(c.stream)), c.urls);
  }
}

// The key may stand in video.consumer or directly in video. An empty string in the first place
// does not end the search: with "" in consumer and "k" beside it the note has a key. Numbers,
// booleans, null and undefined are no key, nor is the same name in another object.
TEST(NoteState, VideoKeyIsANonEmptyString) {
  struct KeyCase {
    const char* video;
    bool hasKey;
  };
  const std::vector<KeyCase> cases = {
      {R"({"consumer":{"originVideoKey":null}})", false},
      {R"({"consumer":{"originVideoKey":undefined},"originVideoKey":undefined})", false},
      {R"({"consumer":{}})", false},
      {R"({})", false},
      {R"({"consumer":{"originVideoKey":""},"originVideoKey":""})", false},
      {R"({"consumer":{"originVideoKey":42},"originVideoKey":true})", false},
      {R"({"consumer":{"originVideoKey":"pre_post\u002F1040g2t031vid0e5k7"}})", true},
      {R"({"originVideoKey":"pre_post/abc"})", true},
      {R"({"consumer":{"originVideoKey":""},"originVideoKey":"k"})", true},
      // Not where the key belongs.
      {R"({"media":{"originVideoKey":"k"},"consumer":{"other":{"originVideoKey":"k"}}})", false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.video);
    // The text in front opens five objects, from the root down to the inner note, and the five
    // braces after the video value close them.
    const NoteState state = ReadState(PageOf(
        std::string(R"({"note":{"noteDetailMap":{"65f2aa10000000000d00c3f7":{"note":{"video":)") +
        c.video + "}}}}}"));
    // The state must be read even where no key is expected. Otherwise a page that failed to parse
    // would pass the rows that expect false.
    EXPECT_TRUE(state.read);
    EXPECT_EQ(state.hasVideoKey, c.hasKey);
  }
}

TEST(NoteState, StreamVideoFixture) {
  const NoteState state = ReadState(FixturePage("note_stream_video.html"));
  ASSERT_TRUE(state.read);
  EXPECT_FALSE(state.hasVideoKey);
  // The file name that the master and both mirrors share; they differ in the folder before it, and
  // the second mirror also has a query, which must come through unchanged.
  const std::string hex = "01e650e3b1a2c4d501037003f8b1c2d3e4_259.mp4";
  EXPECT_EQ(UrlsOf(state.video),
            (std::vector<Text>{Media("stream/79/110/259/" + hex),
                               Media("mirror-a/stream/79/110/259/" + hex),
                               Media("mirror-b/stream/79/110/259/" + hex +
                                     "?sign=5c0e9f3a7d21b84e6f90a1c2d3e4f5a6&t=6650f1c0")}));
  EXPECT_TRUE(state.clips.empty());
}

// Ties two ways of reading one page together: the picture addresses come from the pattern's
// matches in the text, the clips from the parsed state. A clip is found just when both spell the
// address alike, so a change in how either side decodes addresses shows up here.
TEST(NoteState, LiveFixtureClipsBelongToThePicturesThePatternFinds) {
  const Text page = FixturePage("note_live.html");
  const NoteState state = ReadState(page);
  ASSERT_TRUE(state.read);
  EXPECT_FALSE(state.hasVideoKey);
  EXPECT_FALSE(state.video);
  // Two of the four pictures have a clip. Clips are kept by address, so the positions in this list
  // are not the pictures' positions.
  ASSERT_EQ(state.clips.size(), 2u);

  // The addresses as the pipeline makes them from the page's matches.
  RegexObject regex;
  const PictureMatches matches(regex, page);
  ASSERT_EQ(matches.Count(), 4u);
  std::vector<Text> addresses;
  for (std::size_t i = 0; i < matches.Count(); ++i)
    addresses.push_back(UnescapeUnicode(ReplaceText(matches.MatchText(i), "urlDefault\":\"")));
  EXPECT_EQ(addresses[0], Media("img/l1!nd_dft_wlteh_jpg_3"));
  EXPECT_EQ(state.ClipOf(addresses[0]), nullptr);
  EXPECT_EQ(state.ClipOf(addresses[2]), nullptr);
  const VideoStream* second = state.ClipOf(addresses[1]);
  const VideoStream* fourth = state.ClipOf(addresses[3]);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(second->masterUrl, Media("stream/1/10/19/01e6a8f2c71d3b9a01007002f1e2d3c4b5_19.mp4"));
  EXPECT_TRUE(second->backupUrls.empty());
  EXPECT_EQ(fourth->masterUrl, Media("stream/1/10/19/01e6a8f2c71d3b9a01007002f6a7b8c9d0_19.mp4"));
  EXPECT_EQ(fourth->backupUrls,
            std::vector<Text>{
                Media("mirror-a/stream/1/10/19/01e6a8f2c71d3b9a01007002f6a7b8c9d0_19.mp4")});
  // Exact addresses only.
  EXPECT_EQ(state.ClipOf(addresses[1] + "?x"), nullptr);
  // One character less must find nothing either: the lookup takes neither a prefix nor a longer
  // form of the address, such as one with a query added.
  EXPECT_EQ(state.ClipOf(addresses[1].substr(0, addresses[1].size() - 1)), nullptr);
}

// For each fixture, whether the state is read, whether it has a key and which stream it gives. The
// key and the stream are reported side by side: note_video.html yields both, and choosing between
// them is not done at this level.
TEST(NoteState, ExistingFixtures) {
  struct FixtureCase {
    const char* name;
    bool read;
    bool hasKey;
    std::vector<Text> video;
  };
  const std::vector<FixtureCase> cases = {
      // A key and a stream: the key's path stays the note's.
      {"note_video.html", true, true, {"http://sns-video-hw.xhscdn.com/stream/x.mp4"}},
      // state.note.note: no detail map, the first object holding the note's parts.
      {"note_both.html", true, true, {}},
      {"note_pictures.html", true, false, {}},
      {"note_webp.html", true, false, {}},
      // A live picture without a stream of its own has no clip.
      {"note_mixed.html", true, false, {}},
      {"note_none.html", false, false, {}},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NoteState state = ReadState(FixturePage(c.name));
    EXPECT_EQ(state.read, c.read);
    EXPECT_EQ(state.hasVideoKey, c.hasKey);
    // An empty expected list means that the state holds no usable stream, not that the page was
    // unreadable; the read flag above tells these apart.
    EXPECT_EQ(UrlsOf(state.video), c.video);
    EXPECT_TRUE(state.clips.empty());
  }
}

// A clip needs three things at once: livePhoto as the boolean true, a non-empty urlDefault and a
// stream with a usable entry. Of the ten items p2 and p6 qualify. p5 has the text "true", p3 has
// empty lists, p4 has no stream, and the item with clip c7 has no address. Items that are not
// objects are passed over.
TEST(NoteState, MixedLiveAndStillPictures) {
  const NoteState state = ReadState(PageOf(R"({"note":{"noteDetailMap":{"a":{"note":{"imageList":[
      {"urlDefault":"p1_jpg_3","livePhoto":false,"stream":{"h264":[{"masterUrl":"c1"}]}},
      {"urlDefault":"p2_jpg_3","livePhoto":true,"stream":{"h264":[{"masterUrl":"c2"}]}},
      {"urlDefault":"p3_jpg_3","livePhoto":true,"stream":{"h264":[],"h265":[]}},
      {"urlDefault":"p4_jpg_3","livePhoto":true},
      {"urlDefault":"p5_jpg_3","livePhoto":"true","stream":{"h264":[{"masterUrl":"c5"}]}},
      {"stream":{"h264":[{"masterUrl":"c6"}]},"livePhoto":true,"urlDefault":"http:\u002F\u002Fh\u002Fp6_jpg_3"},
      {"urlDefault":"","livePhoto":true,"stream":{"h264":[{"masterUrl":"c7"}]}},
      {"urlDefault":"p8_jpg_3","livePhoto":undefined,"stream":{"h264":[{"masterUrl":"c8"}]}},
      "p9_jpg_3",null]}}}}})"));
  ASSERT_TRUE(state.read);
  ASSERT_EQ(state.clips.size(), 2u);
  ASSERT_NE(state.ClipOf("p2_jpg_3"), nullptr);
  EXPECT_EQ(state.ClipOf("p2_jpg_3")->masterUrl, "c2");
  ASSERT_NE(state.ClipOf("http://h/p6_jpg_3"), nullptr);
  EXPECT_EQ(state.ClipOf("http://h/p6_jpg_3")->masterUrl, "c6");
  // The empty address is asked for too: the picture with clip c7 has one, and it must not have
  // been stored under it.
  for (const char* still : {"p1_jpg_3", "p3_jpg_3", "p4_jpg_3", "p5_jpg_3", "p8_jpg_3", ""})
    EXPECT_EQ(state.ClipOf(still), nullptr) << still;
  // Streams inside pictures are clips; they do not make the note a video.
  EXPECT_FALSE(state.video);

  // The same address twice: the first picture's clip.
  const NoteState twice = ReadState(PageOf(R"({"imageList":[
      {"urlDefault":"z","livePhoto":true,"stream":{"h264":[{"masterUrl":"z1"}]}},
      {"urlDefault":"p","livePhoto":true,"stream":{"h264":[{"masterUrl":"p1"}]}},
      {"urlDefault":"p","livePhoto":true,"stream":{"h264":[{"masterUrl":"p2"}]}},
      {"urlDefault":"a","livePhoto":true,"stream":{"h264":[{"masterUrl":"a1"}]}}]})"));
  // Both entries for "p" are kept, so the count is 4 rather than 3. The addresses z, p, p, a are
  // not in sorted order, so the lookup must neither rely on the state's order being sorted nor
  // lose which "p" came first.
  ASSERT_EQ(twice.clips.size(), 4u);
  for (const auto& [address, clip] :
       std::vector<std::pair<Text, Text>>{{"z", "z1"}, {"p", "p1"}, {"a", "a1"}}) {
    ASSERT_NE(twice.ClipOf(address), nullptr) << address;
    EXPECT_EQ(twice.ClipOf(address)->masterUrl, clip);
  }
}

// The order of the search: the map's entry named by firstNoteId, then the map's first entry with a
// note object, and without a map the first object in document order that has a video object or an
// imageList. An outer object comes before those inside it, even when its own fields are written
// later.
TEST(NoteState, WhichObjectIsTheNote) {
  struct NoteCase {
    const char* name;
    const char* state;
    // Tells which object was chosen. In the rows expecting false another object does hold a key,
    // so true would mean that the wrong object was taken for the note.
    bool hasKey;
  };
  // Every candidate holds a video; only the note's has a key.
  const std::vector<NoteCase> cases = {
      {"firstNoteId names the entry",
       R"({"note":{"noteDetailMap":{"aa":{"note":{"video":{}}},"bb":{"note":{"video":{"originVideoKey":"k"}}}},
           "firstNoteId":"bb"}})",
       true},
      {"without firstNoteId: the first entry",
       R"({"note":{"noteDetailMap":{"aa":{"note":{"video":{"originVideoKey":"k"}}},"bb":{"note":{"video":{}}}}}})",
       true},
      {"firstNoteId not in the map: the first entry",
       R"({"note":{"firstNoteId":"cc","noteDetailMap":{"aa":{"note":{"video":{"originVideoKey":"k"}}},
           "bb":{"note":{"video":{}}}}}})",
       true},
      {"an entry without a note object is no entry",
       R"({"note":{"noteDetailMap":{"aa":{"note":null},"bb":{"comments":{}},"cc":{"note":{"video":{"originVideoKey":"k"}}}}}})",
       true},
      {"the map's note wins over an earlier holder",
       R"({"feed":{"video":{"originVideoKey":"other"}},"note":{"noteDetailMap":{"aa":{"note":{"title":"x"}}}}})",
       false},
      {"no map: the first holder in document order",
       R"({"feed":{"video":{"originVideoKey":"k"}},"note":{"note":{"video":{}}}})", true},
      {"an object before the objects it holds",
       R"({"x":{"y":{"video":{}},"imageList":[],"video":{"originVideoKey":"k"}}})", true},
      {"an imageList makes a holder too",
       R"({"x":{"imageList":[]},"y":{"video":{"originVideoKey":"k"}}})", false},
      {"a video that is not an object, an imageList that is not a list: no holder",
       R"({"x":{"video":"v","imageList":{}},"y":{"video":{"originVideoKey":"k"}}})", true},
      {"the root itself", R"({"video":{"originVideoKey":"k"}})", true},
      {"holders inside lists", R"([1,{"a":[{"video":{"originVideoKey":"k"}}]}])", true},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NoteState state = ReadState(PageOf(c.state));
    // Every row has a readable state; without this a false below could also come from a parse
    // failure.
    EXPECT_TRUE(state.read);
    EXPECT_EQ(state.hasVideoKey, c.hasKey);
  }
}

// The state is parsed, not run. Scripts that a JavaScript engine accepts, with single quotes, bare
// property names, a call to JSON.parse or a second statement after the value, therefore count as
// unreadable, just like a state that was cut off.
TEST(NoteState, PagesWithoutAReadableState) {
  const std::vector<Text> pages = {
      "",
      "<html><body>当前笔记暂时无法浏览</body></html>",
      // The marker without the script's end.
      "<script>window.__INITIAL_STATE__={\"note\":{}}",
      PageOf(""),
      PageOf(
          "{\"note\":{\"noteDetailMap\":{\"a\":{\"note\":{\"video\":{\"originVideoKey\":\"k\"}}"),
      PageOf("{\"note\":{}} x"),
      PageOf("{\"note\":{}};window.__SETUP_SERVER_STATE__={}"),
      PageOf("{'note':{}}"),
      PageOf("{note:{}}"),
      PageOf("{\"a\":undefinedx}"),
      PageOf("{\"a\":\"unterminated}"),
      PageOf("JSON.parse(\"{}\")"),
  };
  for (const Text& page : pages) {
    SCOPED_TRACE(page);
    const NoteState state = ReadState(page);
    // An unread state leaves the other fields at their empty values, so a caller that looks at
    // them without checking read finds no key, no stream and no clip.
    EXPECT_FALSE(state.read);
    EXPECT_FALSE(state.hasVideoKey);
    EXPECT_FALSE(state.video);
    EXPECT_TRUE(state.clips.empty());
  }
  // The statement's end and blanks around the value are no part of it.
  EXPECT_TRUE(ReadState(PageOf(" \n{\"note\":{}} ;\r\n")).read);
  // A lead byte without its second byte reads as a character of its own.
  EXPECT_TRUE(ReadState(PageOf("{\"a\":\"\x81\"}")).read);
  // The first script of the state's marker is the state.
  EXPECT_TRUE(ReadState(PageOf("{}") + PageOf("{")).read);
}

// In code page 936 a second byte may equal an ASCII character. A reader going through such bytes
// one by one would take 0x5C for the start of an escape, or see the word undefined where 0x75 is
// followed by "ndefined". The title holds both traps, and the picture's address ends its name in
// 0x5C.
TEST(NoteState, ChineseTextAndAddresses) {
  // 盶 and 乗 end in the byte of "\", 乽 in that of "u": read as characters, never as
  // the escape or a word of the state.
  const Text title =
      "\xB1\x5C\x81\x5C\x81\x75ndefined " + Utf8ToCp936("周末的海边") + " \xCD\xBC\xC6\xAC";
  // The byte 0x5C stands just before "_jpg_3". If it were read as a backslash, the address would
  // be spoiled and the lookup below would find nothing.
  const Text picture = "http://h/\xCD\xBC\xC6\xAC\x81\x5C_jpg_3";
  const Text clip = "http://v/\xD6\xD0\xCE\xC4.mp4";
  const NoteState state = ReadState(PageOf(
      "{\"note\":{\"noteDetailMap\":{\"a\":{\"note\":{\"title\":\"" + title +
      "\",\"x\":undefined,\"imageList\":[{\"urlDefault\":\"" + picture +
      "\",\"livePhoto\":true,\"stream\":{\"h264\":[{\"masterUrl\":\"" + clip + "\"}]}}]}}}}}"));
  ASSERT_TRUE(state.read);
  ASSERT_NE(state.ClipOf(picture), nullptr);
  EXPECT_EQ(state.ClipOf(picture)->masterUrl, clip);
  // The same characters written as escapes.
  const NoteState escaped = ReadState(PageOf(
      R"({"imageList":[{"urlDefault":"http:\u002F\u002Fh\u002F\u56fe\u7247\u4e57_jpg_3","livePhoto":true,)"
      R"("stream":{"h264":[{"masterUrl":"http:\u002F\u002Fv\u002F\u4E2D\u6587.mp4"}]}}]})"));
  ASSERT_NE(escaped.ClipOf(picture), nullptr);
  EXPECT_EQ(escaped.ClipOf(picture)->masterUrl, clip);
}

// A page of many pictures in the state's form, long Chinese text between its undefined
// values: read through, the live picture at its end found.
TEST(NoteState, ManyPicturesPage) {
  constexpr int kPictures = 200000;
  // The title is opened here and closed after the loop below, so the long run of Chinese text lies
  // inside one string, with an undefined before it and another after it.
  std::string state =
      R"({"global":{"serverTime":undefined},"note":{"firstNoteId":"66a8f2c7000000002701d3b9",)"
      R"("noteDetailMap":{"66a8f2c7000000002701d3b9":{"note":{"title":")";
  for (int i = 0; i < 40000; ++i) state += "\xD6\xD0";  // no byte below 0x40 for 80,000 bytes
  state += R"(","ipLocation":undefined,"imageList":[)";
  for (int i = 0; i < kPictures; ++i) {
    state += R"({"urlDefault":"http:\u002F\u002Fh\u002F)" + std::to_string(i) +
             R"(!nd_dft_wlteh_jpg_3",)";
    // One picture in a thousand is live, those with i = 999, 1999 and so on up to 199999, which
    // makes 200. The others have livePhoto false and an undefined in their stream, so the words
    // turn up through the whole page.
    state += i % 1000 == 999 ? R"("livePhoto":true,"stream":{"h264":[{"masterUrl":"c)" +
                                   std::to_string(i) + R"("}]}},)"
                             : R"("livePhoto":false,"stream":{"h264":undefined}},)";
  }
  // The last picture is live and has its stream under h265, while the ones before it use h264.
  // Finding it shows that the list was read to its end.
  state += R"({"urlDefault":"http:\u002F\u002Fh\u002Flast_jpg_3","livePhoto":true,)"
           R"("stream":{"h265":[{"masterUrl":"http:\u002F\u002Fv\u002Flast.mp4"}]}}],)"
           R"("video":{"consumer":{"originVideoKey":undefined}}}}}}})";
  const NoteState read = ReadState(PageOf(state));
  ASSERT_TRUE(read.read);
  EXPECT_FALSE(read.hasVideoKey);
  // 200 live pictures from the loop and the last one.
  ASSERT_EQ(read.clips.size(), 201u);
  ASSERT_NE(read.ClipOf("http://h/1999!nd_dft_wlteh_jpg_3"), nullptr);
  EXPECT_EQ(read.ClipOf("http://h/1999!nd_dft_wlteh_jpg_3")->masterUrl, "c1999");
  // 1998 % 1000 is 998, so this neighbour of a live picture has no clip.
  EXPECT_EQ(read.ClipOf("http://h/1998!nd_dft_wlteh_jpg_3"), nullptr);
  ASSERT_NE(read.ClipOf("http://h/last_jpg_3"), nullptr);
  EXPECT_EQ(read.ClipOf("http://h/last_jpg_3")->masterUrl, "http://v/last.mp4");
}

// The facts of a NoteState in the oracle's shape.
std::string Units(const Text& text) {
  // Node gets texts as lists of UTF-16 units, the form JavaScript strings have. Control
  // characters, backslashes and quotes in a state then need no escaping of their own on the way.
  return UnitsJson(Cp936ToUtf16(text));
}

// Checks the reader against a JavaScript engine instead of against values written by hand. The
// states mix undefined, NaN and Infinity with strings that contain the same words, and include
// broken ones, which both sides have to reject.
TEST(NoteStateOracle, AgreesWithNode) {
  if (!HaveNode())
    GTEST_SKIP() << "node is missing at " << kNodePath << ": scripts/deps installs it";
  const std::vector<Text> states = {
      R"({"note":{"firstNoteId":"b","noteDetailMap":{"a":{"note":{}},"b":{"note":{"video":{"consumer":{"originVideoKey":undefined},"media":{"stream":{"h264":[{"masterUrl":"http:\u002F\u002Fv\u002Fundefined.mp4","width":720,"height":1280,"backupUrls":[undefined,"m\"undefined\"",""]}],"h265":[{"masterUrl":"h265","width":1280,"height":720}],"h266":undefined,"av1":[]}}}}}}}})",
      R"({"note":{"noteDetailMap":{"a":{"note":{"video":{"originVideoKey":"x","media":{"stream":{"av1":[{"masterUrl":"d","width":1e3,"height":2}],"h265":[{"masterUrl":"b","width":999,"height":2.5}]}}}}}}}})",
      R"({"note":{"note":{"imageList":[{"urlDefault":"a\\","livePhoto":true,"stream":{"h264":[{"masterUrl":"\\undefined"}]}},undefined,{"urlDefault":"b","livePhoto":true,"stream":{"h264":[{"masterUrl":undefined}]}}]}}})",
      R"({"a":[undefined,{"b":{"imageList":[{"urlDefault":"p","livePhoto":true,"stream":{"h266":[{"masterUrl":"c"}]}}]}}],"video":{"originVideoKey":"k"}})",
      R"({"x":"\"undefined\\\"undefined","video":{"consumer":{"originVideoKey":"\u0000k"}}};)",
      " {\"video\":{\"originVideoKey\":\"\xD6\xD0\xCE\xC4\"}} ; ",
      R"({"note":undefined})",
      R"(undefined)",
      R"({"note":{"noteDetailMap":{"a":{"note":{"video":{}}}})",
      R"({"video":{}}}})",
      R"({"a":undefined undefined})",
      R"({"video":{"media":{"stream":{"h264":[{"masterUrl":"NaN","width":NaN,"height":-Infinity,"backupUrls":[NaN,"Infinity",Infinity,"-Infinity",-Infinity,"undefined",undefined]}]}}}})",
      R"({"d":Infinity,"note":{"note":{"imageList":[{"urlDefault":"-Infinity","livePhoto":true,"stream":{"h264":[{"masterUrl":"NaN"}]}},NaN]}}})",
  };
  std::string input = "[";
  for (const Text& state : states) {
    // Once the first state is in, the text is longer than its opening bracket, so a comma goes
    // before each later one and none before the first.
    if (input.size() > 1) input += ',';
    input += Units(StateScript(state));
  }
  input += ']';
  const auto output = RunNode("tests/notes/note_state_oracle.js", input);
  ASSERT_TRUE(output.has_value()) << "node failed";
  const auto answers = ParseJson(*output);
  // The count is checked before the loop because answers are matched to states by position.
  ASSERT_TRUE(answers && answers->items.size() == states.size());

  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(states[i]);
    const NoteState state = ReadState(PageOf(states[i]));
    const JsonValue& answer = answers->items[i];
    // A null answer means that node found no readable state. Both sides must agree on this before
    // the parts are compared, and there is nothing more to compare when they agree on null.
    ASSERT_EQ(state.read, !answer.isNull);
    if (answer.isNull) continue;
    // The parts are the key as a number, with 1 for present, then the video's addresses, then the
    // list of clips.
    ASSERT_EQ(answer.items.size(), 3u);
    EXPECT_EQ(state.hasVideoKey, answer.items[0].number == 1);
    std::vector<Text> video;
    for (const JsonValue& url : answer.items[1].items)
      video.push_back(Utf16ToCp936(JsonUnits(url)));
    EXPECT_EQ(UrlsOf(state.video), video);
    // An assertion, because the loop below uses the same index on both lists. It also means that
    // clips are compared in order, not just by address.
    ASSERT_EQ(state.clips.size(), answer.items[2].items.size());
    for (std::size_t k = 0; k < state.clips.size(); ++k) {
      // A clip is a flat list: the picture's address, the clip's master address, then its mirrors.
      // It therefore has at least two items.
      const std::vector<JsonValue>& clip = answer.items[2].items[k].items;
      ASSERT_GE(clip.size(), 2u);
      EXPECT_EQ(state.clips[k].first, Utf16ToCp936(JsonUnits(clip[0])));
      std::vector<Text> urls;
      // Starts at 1 to leave out the picture's address, which was compared above; the rest has the
      // order UrlsOf gives.
      for (std::size_t u = 1; u < clip.size(); ++u)
        urls.push_back(Utf16ToCp936(JsonUnits(clip[u])));
      EXPECT_EQ(UrlsOf(state.clips[k].second), urls);
    }
  }
}

// ---- Pages as served, read from their bytes (UTF-8).

std::string Utf8Page(std::string_view state) {
  // The counterpart of PageOf for states that are already UTF-8. It skips the way through code
  // page 936, which has no place for emoji and would lose them.
  return "<html><body><script>window.__INITIAL_STATE__=" + std::string(state) +
         "</script>\n</body></html>";
}

// Puts fields into the note that firstNoteId names, so the choice of the object is not in
// question. The note lies five objects deep, and the nesting tests count on that number when they
// add levels around it.
std::string InNote(std::string_view fields) {
  return R"({"note":{"firstNoteId":"a","noteDetailMap":{"a":{"note":{)" + std::string(fields) +
         "}}}}}";
}

// JavaScript's words for values JSON has not, outside strings: null wherever they stand,
// whatever comes before or after; inside strings, text like any other.
TEST(NoteState, JavaScriptWordsOutsideStringsAreNull) {
  struct WordCase {
    std::string value;
    bool read;
  };
  // The words are matched whole and in their own case: "nan" and "Inf" are refused, and "NaNx" is
  // not NaN with something after it. Used as property names in quotes they stay ordinary names.
  const std::vector<WordCase> cases = {
      {"undefined", true},
      {"NaN", true},
      {"Infinity", true},
      {"-Infinity", true},
      {"[NaN,Infinity,-Infinity,undefined]", true},
      {" [ NaN , -Infinity ] ", true},
      {R"({"NaN":NaN,"Infinity":Infinity})", true},
      // Not the words themselves.
      {"NaNx", false},
      {"nan", false},
      {"infinity", false},
      {"Inf", false},
      {"Infinit", false},
      {"NaN NaN", false},
      {"-Infinityx", false},
      {"undefine", false},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.value);
    // The word is followed by a title, so the check below shows that reading went on properly
    // after it, rather than just that no error was reported.
    const NoteState state =
        ReadNoteState(Utf8Page(InNote(R"("x":)" + c.value + R"(,"title":"t")")));
    EXPECT_EQ(state.read, c.read);
    if (c.read) {
      ASSERT_TRUE(state.says);
      EXPECT_EQ(state.says->title, "t");
    }
  }
  // Inside strings the words stay; outside, a size that is a word counts as missing, so the
  // entry with a size of 1 x 1 is the larger.
  EXPECT_EQ(UrlsOf(detail::BestStream(
                R"({"h264":[{"masterUrl":"NaN","width":Infinity,"height":Infinity,)"
                R"("backupUrls":[NaN,"Infinity",Infinity,"-Infinity",-Infinity,"undefined",)"
                R"(undefined,"\"NaN\""]}],"h265":[{"masterUrl":"b","width":1,"height":1}]})")),
            std::vector<Text>{"b"});
  // The single entry is chosen although its sizes are words and give no area. Of the eight backup
  // values the four in quotes remain and the four bare words are dropped; the master address "NaN"
  // is a string like any other.
  EXPECT_EQ(UrlsOf(detail::BestStream(
                R"({"h264":[{"masterUrl":"NaN","width":NaN,"height":-Infinity,)"
                R"("backupUrls":[NaN,"Infinity",Infinity,"-Infinity",-Infinity,"undefined",)"
                R"(undefined,"\"NaN\""]}]})")),
            (std::vector<Text>{"NaN", "Infinity", "-Infinity", "undefined", "\"NaN\""}));
}

// A video note whose state carries the words reads its stream, not the page's key cut.
TEST(NoteState, VideoNoteWithTheWords) {
  // The key is null, so the stream has to be found. The bare words stand before the video and
  // inside the stream entry itself, and neither place may stop the reading.
  const NoteState state = ReadNoteState(Utf8Page(InNote(
      R"("type":"video","duration":NaN,"rate":Infinity,"floor":-Infinity,"video":{"consumer":)"
      R"({"originVideoKey":null},"media":{"stream":{"h264":[{"masterUrl":"http:\u002F\u002Fv\u002Fa.mp4",)"
      R"("width":720,"height":1280,"avgBitrate":NaN}],"h265":[]}}})")));
  ASSERT_TRUE(state.read);
  EXPECT_FALSE(state.hasVideoKey);
  EXPECT_EQ(UrlsOf(state.video), std::vector<Text>{"http://v/a.mp4"});
}

// Repeats the opening text, adds the inner text, then repeats the closing text as often. With "["
// and "]" every repetition is one level; levels inside the inner text come on top and have to be
// counted by the caller.
std::string Nested(std::size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string text;
  // The size is known beforehand, which spares repeated growth when a million levels are asked
  // for.
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Nesting up to the limit is read; one level more, or a million, is not, and the page's
// patterns are read in its place.
TEST(NoteState, NestingUpToTheLimit) {
  const std::size_t limit = detail::kMaxStateDepth;
  // Keeps the limit from being lowered below 512 unnoticed, since the cases below are derived from
  // the limit and would go on passing with a small one.
  ASSERT_GE(limit, 512u);
  struct DepthCase {
    std::size_t depth;
    bool read;
  };
  for (const DepthCase& c :
       std::vector<DepthCase>{{limit, true}, {limit + 1, false}, {1000000, false}}) {
    SCOPED_TRACE(c.depth);
    EXPECT_EQ(ReadNoteState(Utf8Page(Nested(c.depth, "[", "", "]"))).read, c.read);
    // The inner {} is a level of its own, so this text is one level deeper than the depth given.
    // At the limit it is already too deep, hence "less than" here where the arrays above may equal
    // the limit.
    EXPECT_EQ(ReadNoteState(Utf8Page(Nested(c.depth, R"({"a":)", "{}", "}"))).read,
              c.depth < limit);
    // The note under levels of other data, as deep as the state may go.
    const std::string deep = Nested(c.depth - 5, "[", InNote(R"("title":"t")"), "]");
    const NoteState state = ReadNoteState(Utf8Page(deep));
    EXPECT_EQ(state.read, c.read);
  }
  // The note inside the innermost object that may be read: its title comes through.
  const std::string deepest = Nested(limit - 2, "[", R"({"video":{},"title":"t"})", "]");
  ASSERT_TRUE(ReadNoteState(Utf8Page(deepest)).says);
  EXPECT_EQ(ReadNoteState(Utf8Page(deepest)).says->title, "t");
}

// What the note says, from the page's bytes: every character as the page holds it, emoji
// and line breaks written out or escaped alike.
TEST(NoteState, WhatTheNoteSays) {
  const std::string title = "周末的海边 \xF0\x9F\x8C\x85";  // 🌅 as its own bytes
  const NoteState state = ReadNoteState(Utf8Page(
      InNote(R"("title":")" + title +
             R"(","desc":"第一行\n第二行 \ud83c\udf0a\r\n)"
             "\xF0\x9F\x8D\x8A"
             R"( \u002F \"引号\" \\ tab\t end",)"
             R"("time":1719999999000,"user":{"userId":"u1","nickname":"小橘子\ud83c\udf4a"},)"
             R"("tagList":[{"id":"1","name":"周末","type":"topic"},{"name":""},{"name":7},"x",)"
             R"({"name":"旅行\u0021"}],"imageList":[])")));
  ASSERT_TRUE(state.read);
  ASSERT_TRUE(state.says);
  const NoteText& says = *state.says;
  EXPECT_EQ(says.title, title);
  EXPECT_EQ(says.author, "小橘子\xF0\x9F\x8D\x8A");
  // Milliseconds of this size do not fit in 32 bits, so the type must stay a 64-bit one.
  EXPECT_EQ(says.timeMs, std::optional<std::int64_t>(1719999999000));
  EXPECT_EQ(says.tags, (std::vector<std::string>{"周末", "旅行!"}));
  EXPECT_EQ(says.text,
            "第一行\n第二行 \xF0\x9F\x8C\x8A\r\n\xF0\x9F\x8D\x8A / \"引号\" \\ tab\t end");
  // The reader leaves the link empty for this note, whose state gives none.
  EXPECT_EQ(says.link, "");
  EXPECT_FALSE(state.NoteGone());

  // Fields the state does not give, or gives as no text, are empty; the time only as a
  // whole number.
  struct PartCase {
    const char* fields;
    std::optional<std::int64_t> timeMs;
  };
  // The time must be written as a number with a whole value. 1.7e12 is accepted as 1700000000000,
  // while 1.5, NaN and a number in quotes give no time. The last row has all the fields inside
  // another object: they belong to that object and must not be picked up for the note.
  for (const PartCase& c : std::vector<PartCase>{
           {R"("title":null,"desc":7,"user":{"nickname":undefined},"tagList":{"name":"x"})",
            std::nullopt},
           {R"("time":"1719999999000","user":"小橘子")", std::nullopt},
           {R"("time":1.5)", std::nullopt},
           {R"("time":NaN)", std::nullopt},
           {R"("time":1.7e12)", 1700000000000},
           {R"("other":{"title":"not the note's","user":{"nickname":"n"},"desc":"d",)"
            R"("tagList":[{"name":"t"}],"time":1})",
            std::nullopt},
       }) {
    SCOPED_TRACE(c.fields);
    const NoteState part = ReadNoteState(Utf8Page(InNote(c.fields)));
    // A note object is enough for the text to exist. Absent fields make its parts empty rather
    // than leaving it out.
    ASSERT_TRUE(part.says);
    EXPECT_EQ(part.says->title, "");
    EXPECT_EQ(part.says->author, "");
    EXPECT_EQ(part.says->timeMs, c.timeMs);
    EXPECT_TRUE(part.says->tags.empty());
    EXPECT_EQ(part.says->text, "");
  }

  // Bytes that are no UTF-8 become U+FFFD; so does half a surrogate pair.
  const NoteState broken = ReadNoteState(Utf8Page(InNote(R"("title":"a)"
                                                         "\xFF"
                                                         R"(b","desc":"\ud83c x")")));
  ASSERT_TRUE(broken.says);
  // One stray byte gives one replacement character, and the letter after it is kept. The expected
  // text is split in two literals because a hex escape takes in every hex digit that follows:
  // "\xBDb" would be read as one number.
  EXPECT_EQ(broken.says->title,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(broken.says->text, "\xEF\xBF\xBD x");

  // A page without a state, or whose state is not read, says nothing.
  EXPECT_FALSE(ReadNoteState("<html></html>").says);
  // The comma after the last field is not allowed in JSON, so the whole state counts as unread and
  // even the title before it is not reported.
  EXPECT_FALSE(ReadNoteState(Utf8Page(InNote(R"("title":"t",)"))).says);
}

// Keys written with escapes are the keys they spell, at any depth.
TEST(NoteState, EscapedKeys) {
  for (std::size_t depth = 0; depth < 40; ++depth) {
    SCOPED_TRACE(depth);
    const NoteState state = ReadNoteState(
        Utf8Page(Nested(depth, "[",
                        R"({"vid\u0065o":{"originVideoKey":"k"},"t\u0069tle":"t","\u0075ser":)"
                        R"({"nick\u006eame":"n"}})",
                        "]")));
    ASSERT_TRUE(state.read);
    EXPECT_TRUE(state.hasVideoKey);
    ASSERT_TRUE(state.says);
    EXPECT_EQ(state.says->title, "t");
    EXPECT_EQ(state.says->author, "n");
  }
}

// The state of a deleted, private or login-only note is read and names no note.
TEST(NoteState, StateWithNoNote) {
  struct GoneCase {
    const char* name;
    std::string state;
    bool gone;
  };
  // A note counts as gone when the map is there but has no entry with a real note, or when noteIds
  // holds just "undefined". In that case the search for another holder must not start: the row
  // with noteIds has an imageList and a video elsewhere, and taking either would save what is not
  // the note. A map outside the root's note object says nothing.
  const std::vector<GoneCase> cases = {
      {"an empty map", R"({"note":{"noteDetailMap":{},"firstNoteId":""}})", true},
      {"keyed undefined",
       R"({"note":{"firstNoteId":"undefined","noteDetailMap":{"undefined":{"comments":{},)"
       R"("note":{"title":"","imageList":[]}}}}})",
       true},
      {"noteIds of undefined",
       R"({"note":{"noteIds":["undefined"],"note":{"imageList":[]}},"feed":{"video":{}}})", true},
      {"entries without a note",
       R"({"note":{"noteDetailMap":{"undefined":{"note":{}},"a":{"comments":{}}}}})", true},
      {"a note beside the undefined entry",
       R"({"note":{"noteIds":["undefined"],"noteDetailMap":{"undefined":{"note":{}},)"
       R"("a":{"note":{"title":"t"}}}}})",
       false},
      {"noteIds naming a note",
       R"({"note":{"noteIds":["66a8f2c7","undefined"],"note":{"title":"t","imageList":[]}}})",
       false},
      {"no map, no ids", R"({"note":{"note":{"title":"t","imageList":[]}}})", false},
      {"a map elsewhere", R"({"other":{"noteDetailMap":{}},"imageList":[]})", false},
  };
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NoteState state = ReadNoteState(Utf8Page(c.state));
    ASSERT_TRUE(state.read);
    EXPECT_EQ(state.NoteGone(), c.gone);
    // In these states a note is either gone or has a text, never both and never neither.
    EXPECT_EQ(state.says.has_value(), !c.gone);
    if (c.gone) {
      // A note that is gone must not leave anything to be saved, even where the state has a video
      // in another part, as under feed.
      EXPECT_FALSE(state.video || state.hasVideoKey || !state.clips.empty());
    }
  }
  // A state not read is no word on the note.
  EXPECT_FALSE(ReadNoteState(Utf8Page(R"({"note":{"noteDetailMap":{}})")).NoteGone());
  EXPECT_FALSE(ReadNoteState("<html></html>").NoteGone());
}

// Texts as UTF-16 units for node, and its units back (a half pair as U+FFFD, as the reader
// gives it).
std::u16string Utf8Units(std::string_view text) {
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shift leaves the lead byte's payload: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four. Every following byte then adds six bits.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Codes beyond 16 bits become two units. U+1F305 less 0x10000 is 0xF305; its upper ten bits,
    // 0x3C, give 0xD83C and its lower ten, 0x305, give 0xDF05.
    if (code >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(code);
    }
    i += length;
  }
  return units;
}
std::string UnitsUtf8(std::u16string_view units) {
  std::string text;
  // Writes one code in one to four bytes, the high bits first. U+6D77 falls in the third branch
  // and gives E6 B5 B7.
  auto put = [&](char32_t code) {
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A high half counts as part of a pair just when a low half follows. The check of the length
    // comes before the look at the next unit, so a high half at the very end is safe to test.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // Joins the halves: 0xD83C and 0xDF0A give 0x10000 + 0xF000 + 0x30A = 0x1F30A. The extra
      // step after it skips the low half, which would otherwise be written again as a replacement
      // character.
      put(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      put(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
  }
  return text;
}

// The same check against node for the texts of a note. It works on UTF-8 throughout, since emoji
// have to survive. The states cover half a surrogate pair, a note that is gone, the form without a
// map, a note inside a list, and one nested exactly to the limit, where the five levels of InNote
// are again taken off.
TEST(NoteTextOracle, AgreesWithNode) {
  if (!HaveNode())
    GTEST_SKIP() << "node is missing at " << kNodePath << ": scripts/deps installs it";
  const std::vector<std::string> states = {
      InNote(R"("title":"海边 🌅","desc":"a\nb\r\n\ud83c\udf0a\u2028 \"NaN\" undefined",)"
             R"("user":{"nickname":"Infinity"},"time":1719999999000,)"
             R"("tagList":[{"name":"-Infinity"},{"name":NaN},{"name":"\ud83c"}],"x":[NaN,)"
             R"(Infinity,-Infinity,undefined]})"),
      InNote(R"("title":undefined,"desc":NaN,"user":{"nickname":-Infinity},"time":Infinity)"),
      InNote(R"("time":-Infinity,"tagList":[undefined,{"name":"\\undefined\\"}])"),
      R"({"note":{"noteDetailMap":{"undefined":{"note":{"title":"gone"}}}}})",
      R"({"note":{"noteIds":["undefined"],"note":{"title":"t","imageList":[]}}})",
      R"({"note":{"note":{"title":"old form","desc":"d","imageList":[]}}})",
      R"({"a":[{"imageList":[],"title":"in a list","user":{"nickname":"n"}}]})",
      R"({"note":{"noteDetailMap":{"a":{"note":{"title":"a"}},"b":{"note":{"title":"b"}}},)"
      R"("firstNoteId":"b"}})",
      InNote(R"("title":"x" "y")"),
      InNote(R"("title":NaNx)"),
      InNote(R"("title":Inf)"),
      Nested(detail::kMaxStateDepth - 5, "[", InNote(R"("title":"deep")"), "]"),
  };
  std::string input = "[";
  for (const std::string& state : states) {
    if (input.size() > 1) input += ',';
    input += UnitsJson(Utf8Units(StateScript(state)));
  }
  input += ']';
  const auto output = RunNode("tests/notes/note_text_oracle.js", input);
  ASSERT_TRUE(output.has_value()) << "node failed";
  const auto answers = ParseJson(*output);
  ASSERT_TRUE(answers && answers->items.size() == states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    // The nested state begins with hundreds of brackets, so the trace is cut to keep a failure
    // readable.
    SCOPED_TRACE(states[i].substr(0, 200));
    const NoteState state = ReadNoteState(Utf8Page(states[i]));
    const JsonValue& answer = answers->items[i];
    // The answers have three forms: null for a state that cannot be read, an array for a note's
    // texts, and any other value for a state that was read but names no note. The first two checks
    // in this loop tell them apart before the parts are compared.
    ASSERT_EQ(state.read, !answer.isNull);
    if (answer.isNull) continue;
    ASSERT_EQ(state.says.has_value(), answer.isArray);
    if (!answer.isArray) continue;
    // The order in the array is title, author, time, tags, text.
    ASSERT_EQ(answer.items.size(), 5u);
    const NoteText& says = *state.says;
    EXPECT_EQ(says.title, UnitsUtf8(JsonUnits(answer.items[0])));
    EXPECT_EQ(says.author, UnitsUtf8(JsonUnits(answer.items[1])));
    // Null here means a note without a usable time, as when the state has Infinity; the reader
    // must then leave the time unset rather than give 0.
    if (answer.items[2].isNull) {
      EXPECT_FALSE(says.timeMs);
    } else {
      EXPECT_EQ(says.timeMs,
                std::optional<std::int64_t>(static_cast<std::int64_t>(answer.items[2].number)));
    }
    std::vector<std::string> tags;
    // The tags are compared in order. Half a pair in a tag's name comes back from node as a lone
    // unit and becomes U+FFFD here, which is what the reader gives for it.
    for (const JsonValue& tag : answer.items[3].items) tags.push_back(UnitsUtf8(JsonUnits(tag)));
    EXPECT_EQ(says.tags, tags);
    EXPECT_EQ(says.text, UnitsUtf8(JsonUnits(answer.items[4])));
  }
}

}  // namespace
}  // namespace xhs::test
