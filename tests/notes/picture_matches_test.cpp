// The picture matches found stretch by stretch against one search of the whole page, the
// way the pipeline searched before: hand-made pages for the edges, then generated ones.
#include "notes/picture_matches.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace xhs::test {
namespace {

std::vector<Text> WholePageMatches(std::string_view page) {
  RegexObject regex;
  std::vector<Text> matches;
  if (!regex.Search(kPicturePattern, page)) return matches;
  for (int i = 1; i <= regex.MatchCount(); ++i) matches.push_back(regex.MatchText(i));
  return matches;
}

std::vector<Text> StretchMatches(std::string_view page) {
  RegexObject regex;
  const PictureMatches found(regex, page);
  std::vector<Text> matches;
  for (std::size_t i = 0; i < found.Count(); ++i) matches.push_back(found.MatchText(i));
  return matches;
}

TEST(PictureMatches, AgreeWithTheWholePageSearch) {
  const std::vector<Text> pages = {
      "",
      R"({"urlDefault":"http:\u002F\u002Fa\u002F1!nd_dft_wlteh_jpg_3","x":1})",
      R"({"urlDefault":"http://a/1_jpg_3"},{"urlDefault":"http://a/2_webp_3"})",
      R"({"URLDEFAULT":"http://a/1_JPG_3"},{"UrlDefault":"http://a/2_Webp_3"})",
      // Two endings in one value: the first ends the match.
      R"({"urlDefault":"http://a/jpg_3/x_webp_3"})",
      // Another ending: no match, and none runs on into the next entry.
      R"({"urlDefault":"http://a/1_png_3"},{"urlDefault":"http://a/2_jpg_3"})",
      // A line break or a third quote ends the stretch.
      "{\"urlDefault\":\"http://a/\n1_jpg_3\"}",
      "{\"urlDefault\":\"http://a/\r1_jpg_3\"}",
      R"({"urlDefault":"http://a/1","jpg_3"})",
      // A "urlDefault" inside a match is part of it, not a match of its own.
      R"({"urlDefault":"http://urlDefault.a/b"c_jpg_3"})",
      R"(urlDefaulturlDefault":"a_jpg_3")",
      // A stretch whose match starts at a later "urlDefault".
      R"(urlDefault urlDefault":"a_jpg_3)",
      R"(urlDefault:"a"urlDefault":"b_jpg_3")",
      // Chinese around and inside; a trail byte that reads as "u" starts no match.
      "\xD6\xD0{\"urlDefault\":\"http://a/\xD6\xD0_jpg_3\"}\x81urlDefault\":\"x_jpg_3\"",
      // A byte code page 936 cannot read inside a match.
      "{\"urlDefault\":\"http://a/\x80\xFF_jpg_3\"},{\"urlDefault\":\"http://a/2_jpg_3\"}",
      "{\"urlDefault\":\"http://a/\x81\"_jpg_3\"}",
  };
  for (const Text& page : pages) {
    SCOPED_TRACE(page);
    EXPECT_EQ(StretchMatches(page), WholePageMatches(page));
  }
}

// Pages of whole characters, € (a single high byte) and pairs whose second byte is 0x80
// among them; then pages with bytes the code page cannot read.
TEST(PictureMatches, AgreeOnGeneratedPages) {
  const std::vector<Text> common = {"urlDefault", "URLDEFAULT", "\":\"",    "\"",       ":",
                                    "jpg_3",      "JPG_3",      "webp_3",   "webp_",    "jpg_",
                                    "http://a/",  "\\u002F",    "\n",       "\r",       " ",
                                    "a",          "\xD6\xD0",   "\xA1\xA1", "\x81\x80", "\x80"};
  std::vector<Text> unreadable(common.begin(), common.end());
  unreadable.insert(unreadable.end(), {"\x81", "\xFF", "\xD6\""});
  std::mt19937 random(20261225);
  for (const std::vector<Text>* pieces :
       {&common, static_cast<const std::vector<Text>*>(&unreadable)}) {
    std::uniform_int_distribution<std::size_t> length(0, 40);
    std::uniform_int_distribution<std::size_t> pick(0, pieces->size() - 1);
    int withMatches = 0;
    for (int round = 0; round < 3000; ++round) {
      Text page;
      for (std::size_t n = length(random); n > 0; --n) page += (*pieces)[pick(random)];
      const std::vector<Text> expected = WholePageMatches(page);
      if (!expected.empty()) ++withMatches;
      ASSERT_EQ(StretchMatches(page), expected) << page;
    }
    EXPECT_GT(withMatches, 100) << "the generated pages should hold matches";
  }
}

}  // namespace
}  // namespace xhs::test
