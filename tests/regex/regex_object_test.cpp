#include "regex/regex_object.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/node_oracle.hpp"
#include "text/codepage.hpp"
#include "text/cp936_tables.hpp"
#include "text/text_search.hpp"

namespace xhs::test {
namespace {

const char* const kPicturePattern = "urlDefault.*?jpg_3";
const char* const kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";
const Text kZhong = "\xD6\xD0";  // 中

std::vector<Text> AllMatches(const RegexObject& regex) {
  std::vector<Text> matches;
  for (int i = 1; i <= regex.MatchCount(); ++i) matches.push_back(regex.MatchText(i));
  return matches;
}

struct SearchCase {
  const char* name;
  Text pattern;
  Text subject;
  std::vector<Text> matches;
  bool matchCase = false;
  bool multiLine = true;
  bool global = true;
};

class SearchTable : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTable, FindsTheMatches) {
  const SearchCase& c = GetParam();
  RegexObject regex;
  ASSERT_TRUE(
      regex.Search(c.pattern, c.subject,
                   {.matchCase = c.matchCase, .multiLine = c.multiLine, .global = c.global}));
  EXPECT_EQ(AllMatches(regex), c.matches);
  EXPECT_EQ(regex.MatchText(0), "");
  EXPECT_EQ(regex.MatchText(regex.MatchCount() + 1), "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, SearchTable,
    ::testing::Values(
        SearchCase{"NoMatch", "xyz", "abc", {}},
        SearchCase{"EmptySubject", kPicturePattern, "", {}},
        SearchCase{"CaseIgnoredByDefault",
                   kPicturePattern,
                   "x URLDEFAULT\":\"a.JPG_3 y",
                   {"URLDEFAULT\":\"a.JPG_3"}},
        SearchCase{"MatchCase", kPicturePattern, "URLDEFAULT a JPG_3", {}, true},
        SearchCase{"LinesAndEveryMatch", "^\\w+$", "ab\ncd\r\nef\rgh", {"ab", "cd", "ef", "gh"}},
        SearchCase{"SingleLine", "^\\w+$", "ab\ncd", {}, false, false},
        SearchCase{"SingleLineWhole", "^\\w+$", "abcd", {"abcd"}, false, false},
        SearchCase{"DollarOnlyAtEnd", "b$", "ab\n", {}, false, false},
        SearchCase{"FirstOnly", "a.", "a1a2a3", {"a1"}, false, true, false},
        SearchCase{"DotStopsAtLineFeed", kPicturePattern, "urlDefault\njpg_3", {}},
        SearchCase{"DotStopsAtCarriageReturn", kPicturePattern, "urlDefault\rjpg_3", {}},
        SearchCase{"DotTakesOtherControls",
                   "a.b",
                   "a\tb a\x0B"
                   "b a\x0C"
                   "b",
                   {"a\tb",
                    "a\x0B"
                    "b",
                    "a\x0C"
                    "b"}},
        SearchCase{"LazyTakesShortest",
                   kPicturePattern,
                   "urlDefault a jpg_3 b jpg_3 urlDefault c jpg_3",
                   {"urlDefault a jpg_3", "urlDefault c jpg_3"}},
        SearchCase{"EmptyMatchesStepOn", "x*", "axxb", {"", "xx", "", ""}},
        SearchCase{"LineStartsAroundCrLf", "^", "a\r\nb\n", {"", "", "", ""}},
        SearchCase{"TwoByteCharacters",
                   "\\u4E2D.",
                   kZhong + "a" + kZhong + kZhong,
                   {kZhong + "a", kZhong + kZhong}},
        // \s is the ASCII blanks only, as VBScript had it; ECMAScript's also takes U+3000.
        SearchCase{"AsciiSpaceClass",
                   "a\\sb",
                   "a\xA1\xA1"
                   "b a\tb",
                   {"a\tb"}},
        SearchCase{"AsciiWordClass", "\\w+", "ab" + kZhong + "c_1", {"ab", "c_1"}},
        SearchCase{"HexEscape", "\\x41\\u0042", "xaby", {"ab"}},
        SearchCase{"EmptyClassAndAny", "a[^]b|c[]", "a\nb c", {"a\nb"}},
        SearchCase{"UnsetBackReference", "(x)?\\1y", "y", {"y"}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(RegexObject, BeforeAnySearchEverythingIsEmpty) {
  RegexObject regex;
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.MatchText(1), "");
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
  EXPECT_EQ(regex.GetPattern(), "");
  EXPECT_EQ(regex.ReplaceMatches("x"), "");
}

TEST(RegexObject, RejectedPatternFailsTheSearch) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("(a)", "a"));
  EXPECT_FALSE(regex.Search("(ab", "ab ab"));
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.MatchText(1), "");
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
  EXPECT_EQ(regex.ReplaceMatches("x"), "");
  EXPECT_EQ(regex.GetPattern(), "(ab");
  EXPECT_FALSE(regex.Search("a{2,1}", "aa"));
  EXPECT_FALSE(regex.Search("[b-a]", "a"));
}

TEST(RegexObject, CharsetPatternTakesTheDeclaredName) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search(kCharsetPattern, "<html><head><meta charset=\"gbk\"><title>"));
  EXPECT_EQ(regex.SubMatchText(1, 1), "gbk");
  EXPECT_EQ(regex.SubMatchCount(), 1);
  ASSERT_TRUE(regex.Search(
      kCharsetPattern, "<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"));
  EXPECT_EQ(regex.SubMatchText(1, 1), "utf-8");
  EXPECT_EQ(regex.SubMatchText(1, 0), "");
  EXPECT_EQ(regex.SubMatchText(1, 2), "");
  EXPECT_EQ(regex.SubMatchText(2, 1), "");
  ASSERT_TRUE(regex.Search(kCharsetPattern, "<meta name=x>"));
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
}

TEST(RegexObject, GroupThatTookNoPartIsEmpty) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("(a)|(b)", "b"));
  EXPECT_EQ(regex.SubMatchCount(), 2);
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
  EXPECT_EQ(regex.SubMatchText(1, 2), "b");
}

TEST(RegexObject, QuotePlaceholder) {
  const Text placeholder = "#\xD2\xFD\xBA\xC5";
  RegexObject regex;
  ASSERT_TRUE(regex.Search("Key" + placeholder + ":", "Key\":1", {.quotePlaceholder = true}));
  EXPECT_EQ(regex.MatchText(1), "Key\":");
  EXPECT_EQ(regex.GetPattern(), "Key\":");
  ASSERT_TRUE(regex.Search("Key" + placeholder, "Key\" Key" + placeholder));
  EXPECT_EQ(AllMatches(regex), std::vector<Text>{"Key" + placeholder});
  EXPECT_EQ(regex.GetPattern(), "Key" + placeholder);
}

TEST(RegexObject, PositionFollowsTheSearchRule) {
  RegexObject regex;
  int position = 7;
  ASSERT_TRUE(regex.Search("b", "abAB"));
  EXPECT_EQ(regex.MatchText(2, &position), "B");
  EXPECT_EQ(position, 3);
  // The match's 0-based offset in units is taken as the 1-based byte start: an equal
  // text one byte before the match wins, and a two-byte character before it moves the
  // start back into the text.
  ASSERT_TRUE(regex.Search("a$", "aa"));
  EXPECT_EQ(regex.MatchText(1, &position), "a");
  EXPECT_EQ(position, 0);
  ASSERT_TRUE(regex.Search("a", kZhong + "a" + kZhong + "a"));
  EXPECT_EQ(regex.MatchText(1, &position), "a");
  EXPECT_EQ(position, 2);
  EXPECT_EQ(regex.MatchText(2, &position), "a");
  EXPECT_EQ(position, 2);
  ASSERT_TRUE(regex.Search("(\\d)x", "1x 2x"));
  EXPECT_EQ(regex.SubMatchText(2, 1, &position), "2");
  EXPECT_EQ(position, 3);
  // Empty matches: the empty marker is found at the first byte of the searched range.
  ASSERT_TRUE(regex.Search("x*", "ab"));
  ASSERT_EQ(regex.MatchCount(), 3);
  EXPECT_EQ(regex.MatchText(2, &position), "");
  EXPECT_EQ(position, 0);
  EXPECT_EQ(regex.MatchText(3, &position), "");
  EXPECT_EQ(position, 0);
  // A match or group that is not there reads as offset 0 with the empty text.
  EXPECT_EQ(regex.MatchText(4, &position), "");
  EXPECT_EQ(position, 0);
  ASSERT_TRUE(regex.Search("(b)", "ab"));
  EXPECT_EQ(regex.SubMatchText(1, 2, &position), "");
  EXPECT_EQ(position, 0);
  ASSERT_TRUE(regex.Search("x", ""));
  EXPECT_EQ(regex.MatchText(1, &position), "");
  EXPECT_EQ(position, -2);
}

TEST(RegexObject, ReplaceMatches) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("(\\w)(\\d)?", "a1 b", {.global = false}));
  EXPECT_EQ(regex.ReplaceMatches("[$2$1|$&|$$|$0|$3|$10|$01]"), "[1a|a1|$|$0|$3|a0|a] b");
  ASSERT_TRUE(regex.Search("(\\w)(\\d)?", "a1 b"));
  EXPECT_EQ(regex.ReplaceMatches("<$`|$'>"), "<| b> <a1 |>");
  ASSERT_TRUE(regex.Search("(?<k>b)", "abc"));
  EXPECT_EQ(regex.ReplaceMatches("$<k>$<none>$<k"), "ab$<kc");
  ASSERT_TRUE(regex.Search("q", kZhong + "x"));
  EXPECT_EQ(regex.ReplaceMatches("y"), kZhong + "x");
}

TEST(RegexObject, AnswersEndAtTheFirstZeroAndLackingCharactersBecomeQuestionMarks) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("a.b",
                           "a\xD6\xD0"
                           "b"));
  EXPECT_EQ(regex.ReplaceMatches("\\u0E01"), "\\u0E01");
  ASSERT_TRUE(regex.Search("a", "xa"));
  EXPECT_EQ(regex.ReplaceMatches(""), "x");
}

TEST(RegexObject, PathologicalPatternFailsInsteadOfHanging) {
  RegexObject regex;
  const Text subject = Text(5000, 'a') + "cb";
  EXPECT_FALSE(regex.Search("(a+)+b", subject));
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_FALSE(regex.Search("(a|aa)*b", subject));
  EXPECT_FALSE(regex.Search("^(\\w+\\s?)*$", Text(2000, 'x') + "!",
                            {.matchCase = true, .multiLine = false}));
}

TEST(RegexObject, TooManyGroupsTimesMatchesFailsTheSearch) {
  std::string groups;
  for (int i = 0; i < 2000; ++i) groups += "()";
  RegexObject regex;
  EXPECT_TRUE(regex.Search(groups, std::string(100, 'b')));
  EXPECT_EQ(regex.MatchCount(), 101);
  EXPECT_FALSE(regex.Search(groups, std::string(5000, 'b')));
  EXPECT_EQ(regex.MatchCount(), 0);
}

// A subject the search takes over is widened a piece at a time while its bytes are given
// back; pieces must not split a pair, also across long runs of pairs, so the result is the
// one of a search that copies.
TEST(RegexObject, TakenSubjectSearchesAsACopiedOne) {
  std::mt19937 random(7);
  const Text pieces[] = {"a", "\n", "\x81\x40", kZhong, "\xB0\x7E", "\x80", "\xFF", "<"};
  Text subject;
  for (int run = 0; run < 3; ++run) {
    for (int i = 0; i < 150000; ++i) subject += kZhong;
    while (subject.size() < static_cast<std::size_t>(run + 1) * 600000) {
      subject += pieces[random() % std::size(pieces)];
    }
  }
  for (const Text& pattern : {Text("[\\s\\S]+"), kZhong + "a|<\n|\x81\x40"}) {
    RegexObject copied;
    ASSERT_TRUE(copied.Search(pattern, subject));
    RegexObject taking;
    ASSERT_TRUE(taking.SearchTaking(pattern, Text(subject)));
    ASSERT_GT(copied.MatchCount(), 0) << pattern;
    ASSERT_EQ(taking.MatchCount(), copied.MatchCount()) << pattern;
    EXPECT_TRUE(AllMatches(taking) == AllMatches(copied)) << pattern;
  }
}

TEST(RegexObject, SearchReplacesEverything) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("(a)(b)", "ab"));
  ASSERT_TRUE(regex.Search("c", "cc", {.matchCase = true}));
  EXPECT_EQ(regex.MatchCount(), 2);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
  EXPECT_EQ(regex.GetPattern(), "c");
}

// One object searching again and again, the pattern or its options changing between
// searches, answers what a fresh object answers for each search.
TEST(RegexObject, SearchAfterSearchAnswersAsAFreshObject) {
  struct Step {
    std::string_view pattern;
    std::string_view subject;
    RegexOptions options;
  };
  const std::vector<Step> steps = {
      {"a.", "aX\naY", {}},
      {"a.", "AX AY", {}},
      {"a.", "AX aY", {.matchCase = true}},
      {"^a", "a\na", {}},
      {"^a", "a\na", {.multiLine = false}},
      {"(", "((", {}},
      {"(?<n>b)c", "bcbc", {}},
      {"$<n>", "x", {}},
      {"(?<n>b)c", "bc", {.global = false}},
  };
  RegexObject reused;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.pattern) + " on " + std::string(step.subject));
    RegexObject fresh;
    EXPECT_EQ(reused.Search(step.pattern, step.subject, step.options),
              fresh.Search(step.pattern, step.subject, step.options));
    ASSERT_EQ(reused.MatchCount(), fresh.MatchCount());
    EXPECT_EQ(reused.SubMatchCount(), fresh.SubMatchCount());
    for (int i = 1; i <= fresh.MatchCount(); ++i)
      EXPECT_EQ(reused.MatchText(i), fresh.MatchText(i));
    EXPECT_EQ(reused.ReplaceMatches("[$<n>$&]"), fresh.ReplaceMatches("[$<n>$&]"));
  }
}

// The oracle: node's RegExp with flags gim over generated subjects.
std::vector<Text> GeneratedSubjects(size_t count) {
  const std::vector<Text> alphabet = {"urlDefault",
                                      "URLDEFAULT",
                                      "UrlDefault\":\"",
                                      "jpg_3",
                                      "JPG_3",
                                      "jpg_",
                                      "http://x.cn/",
                                      "\\u002F",
                                      "\"",
                                      "\\\"",
                                      ":",
                                      "<meta ",
                                      "<META ",
                                      "charset=",
                                      "charset=\"",
                                      "gbk",
                                      "UTF-8",
                                      "-",
                                      "_",
                                      " ",
                                      "\t",
                                      "\r\n",
                                      "\n",
                                      "\r",
                                      "a",
                                      "b",
                                      "c",
                                      "ab",
                                      "x",
                                      "xx",
                                      "123",
                                      "7",
                                      kZhong,
                                      "\xCE\xC4",
                                      "\xA6\xC1",
                                      "\xA6\xA1",
                                      "\xA7\xD5",
                                      "\xA7\xA5",
                                      "\xA8\xA6",
                                      "'",
                                      "=",
                                      ">",
                                      "$",
                                      "(",
                                      ".",
                                      "\xA1\xA1"};
  std::mt19937 random(5162024);
  std::uniform_int_distribution<size_t> length(0, 30);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::vector<Text> subjects;
  for (size_t i = 0; i < count; ++i) {
    Text subject;
    for (size_t n = length(random); n > 0; --n) subject += alphabet[pick(random)];
    subjects.push_back(std::move(subject));
  }
  return subjects;
}

TEST(RegexObjectOracle, AgreesWithNode) {
  if (!HaveNode())
    GTEST_SKIP() << "node is missing at " << kNodePath << ": scripts/deps installs it";
  // Patterns whose meaning ECMAScript and this engine share (no \s, no group that sits
  // out the last turn of a repeat).
  const std::vector<Text> patterns = {kPicturePattern,
                                      kCharsetPattern,
                                      "^\\w+",
                                      "(\\d+)-?(\\d*)",
                                      "^.*$",
                                      "\\b[a-z]+\\b",
                                      "x*",
                                      "(\\xD6\\xD0|\\xCE\\xC4)+?(.)",
                                      "\xA6\xC1+",
                                      "\xA7\xD5.",
                                      "\xA8\xA6",
                                      "([a-c])\\1",
                                      "(?=jpg)\\w{3}",
                                      "^",
                                      "$",
                                      "[^]",
                                      "\\u0041|\\x42",
                                      "(?<k>x)\\k<k>",
                                      "\\r\\n?|\\n",
                                      "(url)(default)?(.)",
                                      "[^\"]+\"",
                                      "\\\\u00([0-9a-f]{2})"};
  const std::vector<Text> replacements = {"[$&]",           "<$1|$2>", "$$", "$`|$'",
                                          "$0$00$01$10$99", "$<k>",    "x$", kZhong + "$1"};
  struct Case {
    Text pattern;
    Text subject;
    Text replacement;
  };
  std::vector<Case> cases;
  const std::vector<Text> subjects = GeneratedSubjects(300);
  for (size_t s = 0; s < subjects.size(); ++s) {
    for (size_t p = 0; p < patterns.size(); ++p) {
      cases.push_back({patterns[p], subjects[s], replacements[(s + p) % replacements.size()]});
    }
  }
  std::string input = "[";
  for (const Case& c : cases) {
    if (input.size() > 1) input += ',';
    input += '[';
    input += UnitsJson(Cp936ToUtf16(c.pattern));
    input += ',';
    input += UnitsJson(Cp936ToUtf16(c.subject));
    input += ',';
    input += UnitsJson(Cp936ToUtf16(c.replacement));
    input += ']';
  }
  input += "]";
  const auto output = RunNode("tests/regex/regex_oracle.js", input);
  ASSERT_TRUE(output.has_value()) << "node failed";
  const auto answers = ParseJson(*output);
  ASSERT_TRUE(answers && answers->items.size() == cases.size());

  size_t matched = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const JsonValue& answer = answers->items[i];
    const std::string where = "pattern " + c.pattern + " over \"" + c.subject + "\"";
    RegexObject regex;
    const bool searched = regex.Search(c.pattern, c.subject);
    ASSERT_EQ(searched, !answer.isNull) << where;
    if (!searched) continue;
    const std::vector<JsonValue>& matches = answer.items[0].items;
    ASSERT_EQ(regex.MatchCount(), static_cast<int>(matches.size())) << where;
    const int groups = matches.empty() ? 0 : static_cast<int>(matches[0].items.size()) - 2;
    EXPECT_EQ(regex.SubMatchCount(), groups) << where;
    const Text subjectText = Utf16ToCp936(Cp936ToUtf16(c.subject));
    for (size_t m = 0; m < matches.size(); ++m) {
      const std::vector<JsonValue>& found = matches[m].items;
      const int index = static_cast<int>(m) + 1;
      const Text text = Utf16ToCp936(JsonUnits(found[1]));
      int position = 0;
      EXPECT_EQ(regex.MatchText(index, &position), text) << where << " match " << index;
      const Position oneBased =
          FindText(subjectText, text, static_cast<Position>(found[0].number), LetterCase::kIgnore);
      EXPECT_EQ(position, oneBased - 1) << where << " match " << index;
      for (int g = 1; g <= groups; ++g) {
        const JsonValue& group = found[g + 1];
        EXPECT_EQ(regex.SubMatchText(index, g), group.isNull ? "" : Utf16ToCp936(JsonUnits(group)))
            << where << " match " << index << " group " << g;
      }
      ++matched;
    }
    EXPECT_EQ(regex.ReplaceMatches(c.replacement), Utf16ToCp936(JsonUnits(answer.items[1])))
        << where << " replacement " << c.replacement;
  }
  EXPECT_GT(matched, cases.size());
}

// A pattern whose matches keep to one line and hold a run of ASCII is searched only on the
// lines whose bytes hold the run. That rests on two facts of code page 936 and the engine:
// an ASCII unit other than "?" comes from its own byte only, and caseless, a letter other
// than k and s matches its two cases only.
TEST(RegexObjectLines, AsciiComesFromItsOwnByteAndFoldsToItsTwoCases) {
  Text everything;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    const Text alone(1, static_cast<char>(lead));
    everything += alone + "\n";
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const Text pair = alone + static_cast<char>(trail);
      // One unit for a pair, else the lead byte's and the trail byte's own.
      const std::u16string units = WidenCp936(pair);
      ASSERT_FALSE(units.empty());
      EXPECT_TRUE(units[0] >= 0x80 || units[0] == u'?') << std::hex << lead << ' ' << trail;
      if (units.size() == 2) {
        EXPECT_TRUE(units[1] == trail || units[1] >= 0x80 || units[1] == u'?') << std::hex << trail;
      }
      everything += pair + "\n";
    }
  }
  RegexObject regex;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    if (letter == 'k' || letter == 's') continue;
    ASSERT_TRUE(regex.Search(Text(1, letter), everything));
    for (int i = 1; i <= regex.MatchCount(); ++i) {
      const Text found = regex.MatchText(i);
      EXPECT_TRUE(found == Text(1, letter) || found == Text(1, static_cast<char>(letter - 32)))
          << letter << " matched " << found;
    }
  }
}

// A verb can end the search of the whole subject where one line fails, so a pattern with
// one is searched whole.
TEST(RegexObjectLines, AVerbKeepsTheWholeSubject) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("a(*COMMIT)bcd", "abx\nabcd"));
  EXPECT_EQ(regex.MatchCount(), 0);
  ASSERT_TRUE(regex.Search("a(?:)bcd", "abx\nabcd"));
  EXPECT_EQ(regex.MatchCount(), 1);
}

// Patterns searched line by line and patterns that are not, over subjects whose lines hold
// the runs in every form: as ASCII, in other case, as trail bytes of pairs, broken by
// line breaks; node's RegExp with flags gim is the judge of every answer.
TEST(RegexObjectLines, AgreeWithNode) {
  if (!HaveNode())
    GTEST_SKIP() << "node is missing at " << kNodePath << ": scripts/deps installs it";
  const std::vector<Text> patterns = {"jpg_3",   "(url)default", "ab\\.c+d",   "^abc",
                                      "abc$",    "x[0-9]{2}abc", "\\bjpg_\\d", "Url(?:x|y)Def",
                                      "url?abc", "abc|jpg",      "a.c.*?abc",  kZhong + "abc"};
  const std::vector<Text> alphabet = {"urlDefault", "URLDEFAULT", "jpg_3", "JPG_3", "abc",  "ABC",
                                      "ab.",        "ccd",        "x12",   "urabc", "\r\n", "\n",
                                      "\r",         " ",
                                      "\xB0\x75",  // a pair ending in the byte of "u"
                                      "\xB0\x61",   "\xC1\x62",   "\x81",  "\xFF",  "\x80", kZhong,
                                      "\xA2\xA0",   "urlx",       "Def",   "y",     "a",    "c"};
  std::mt19937 random(30);
  std::uniform_int_distribution<size_t> length(0, 40);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  struct Case {
    Text pattern;
    Text subject;
  };
  std::vector<Case> cases;
  for (int s = 0; s < 400; ++s) {
    Text subject;
    for (size_t n = length(random); n > 0; --n) subject += alphabet[pick(random)];
    cases.push_back({patterns[s % patterns.size()], subject});
  }
  std::string input = "[";
  for (const Case& c : cases) {
    if (input.size() > 1) input += ',';
    input += '[' + UnitsJson(Cp936ToUtf16(c.pattern)) + ',' + UnitsJson(Cp936ToUtf16(c.subject)) +
             ',' + UnitsJson(u"<$&|$1>") + ']';
  }
  input += "]";
  const auto output = RunNode("tests/regex/regex_oracle.js", input);
  ASSERT_TRUE(output.has_value()) << "node failed";
  const auto answers = ParseJson(*output);
  ASSERT_TRUE(answers && answers->items.size() == cases.size());
  size_t matched = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::vector<JsonValue>& matches = answers->items[i].items[0].items;
    const std::string where = "pattern " + c.pattern + " over \"" + c.subject + "\"";
    const Text subjectText = Utf16ToCp936(Cp936ToUtf16(c.subject));
    // Texts first, while the offsets still count from their lines, then positions; the
    // taken subject the same.
    for (const bool taking : {false, true}) {
      RegexObject regex;
      ASSERT_TRUE(taking ? regex.SearchTaking(c.pattern, Text(c.subject))
                         : regex.Search(c.pattern, c.subject))
          << where;
      ASSERT_EQ(regex.MatchCount(), static_cast<int>(matches.size())) << where;
      for (size_t m = 0; m < matches.size(); ++m) {
        const std::vector<JsonValue>& found = matches[m].items;
        const int index = static_cast<int>(m) + 1;
        EXPECT_EQ(regex.MatchText(index), Utf16ToCp936(JsonUnits(found[1]))) << where;
        for (int g = 1; g + 1 < static_cast<int>(found.size()); ++g) {
          EXPECT_EQ(regex.SubMatchText(index, g),
                    found[g + 1].isNull ? "" : Utf16ToCp936(JsonUnits(found[g + 1])))
              << where;
        }
      }
      for (size_t m = 0; m < matches.size(); ++m) {
        const std::vector<JsonValue>& found = matches[m].items;
        const Text text = Utf16ToCp936(JsonUnits(found[1]));
        int position = 0;
        EXPECT_EQ(regex.MatchText(static_cast<int>(m) + 1, &position), text) << where;
        EXPECT_EQ(position, FindText(subjectText, text, static_cast<Position>(found[0].number),
                                     LetterCase::kIgnore) -
                                1)
            << where;
        ++matched;
      }
      EXPECT_EQ(regex.ReplaceMatches("<$&|$1>"),
                Utf16ToCp936(JsonUnits(answers->items[i].items[1])))
          << where;
    }
  }
  EXPECT_GT(matched, cases.size());
}

}  // namespace
}  // namespace xhs::test
