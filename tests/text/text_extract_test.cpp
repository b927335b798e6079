#include "text/text_extract.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/codepage_oracle.hpp"
#include "text/user_texts.hpp"

namespace xhs::test {
namespace {

// Has no positive counterpart in Position, so a start this low cannot simply be negated.
constexpr Position kMin = std::numeric_limits<Position>::min();
constexpr Position kMax = std::numeric_limits<Position>::max();

struct CutCase {
  std::string_view text;
  std::string_view marker;
  Position start;
  std::string_view expected;
};

// Zero searches backward from the end and finds the last marker. A positive start does the same
// but leaves out that many bytes at the end: in a&b&c, 2 leaves a&b, so the first & is found and
// b&c returned. A negative start searches forward from that position: -3 finds the & at 4 and
// returns c.
TEST(TextRightOf, Table) {
  const CutCase cases[] = {
      {"a=1&b=2&c", "&", 0, "c"}, {"a&b&c", "&", -1, "b&c"}, {"a&b&c", "&", -3, "c"},
      {"a&b&c", "&", -5, ""},     {"a&b&c", "&", 1, "c"},    {"a&b&c", "&", 2, "b&c"},
      {"a&b&c", "&", 4, ""},      {"abc", "c", 0, ""},       {"abc", "b", 1, "c"},
      {"abc", "b", 2, ""},        {"abc", "a", 3, ""},       {"abc", "x", 0, ""},
      {"abc", "", 0, "abc"},      {"abc", "", 2, "abc"},     {"", "", 0, ""},
      {"a&b", "&", kMax, ""},     {"a&b", "&", kMin, ""},    {"\xB0&x&y", "&", 0, "y"},
      {"\xB0&\xB0&", "&", 0, ""}, {"\xB0&x", "&", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextRightOf(c.text, c.marker, c.start), c.expected)
        << "'" << c.text << "' '" << c.marker << "' " << c.start;
  }
  EXPECT_EQ(TextRightOf("Name: A; name: b", "NAME: ", 0, LetterCase::kIgnore), "b");
  EXPECT_EQ(TextRightOf("Name: A; name: b", "NAME: ", -1, LetterCase::kIgnore), "A; name: b");
}

// The signs mirror TextRightOf. Zero and positive starts search forward, so 3 in a&b&c finds the &
// at 4 and returns a&b. Negative ones search backward with that many bytes left out, so -2 returns
// a. An empty marker is found at the front, with nothing to its left.
TEST(TextLeftOf, Table) {
  const CutCase cases[] = {
      {"a=1&b=2&c", "&", 0, "a=1"},
      {"a&b&c", "&", -1, "a&b"},
      {"a&b&c", "&", -2, "a"},
      {"a&b&c", "&", -4, ""},
      {"a&b&c", "&", 1, "a"},
      {"a&b&c", "&", 3, "a&b"},
      {"a&b&c", "&", 5, ""},
      {"abc", "x", 0, ""},
      {"abc", "", 0, ""},
      {"abc", "", -1, ""},
      {"a&b", "&", kMax, ""},
      {"a&b", "&", kMin, ""},
      {"Content-Type: x", ": ", 0, "Content-Type"},
      {"\xB0&x&", "&", 0, "\xB0&x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextLeftOf(c.text, c.marker, c.start), c.expected)
        << "'" << c.text << "' '" << c.marker << "' " << c.start;
  }
  EXPECT_EQ(TextLeftOf("aXbxc", "x", 0, LetterCase::kIgnore), "a");
}

// A start below 1 means the beginning. The right marker is looked for behind the left one, so in
// abab the ba that shares a letter with the first ab does not count. An empty result can mean a
// missing marker or nothing between the two.
TEST(TextBetween, Table) {
  struct Case {
    std::string_view text, left, right;
    Position start;
    LetterCase letters;
    std::string_view expected;
  };
  const Case cases[] = {
      {"x<a>1</a><a>2</a>", "<a>", "</a>", 0, LetterCase::kExact, "1"},
      {"x<a>1</a><a>2</a>", "<a>", "</a>", 3, LetterCase::kExact, "2"},
      {"x<a>1</a><a>2</a>", "<a>", "</a>", -7, LetterCase::kExact, "1"},
      {"x<a>1</a><a>2</a>", "<a>", "</a>", kMin, LetterCase::kExact, "1"},
      {"x<a>1</a><a>2</a>", "<a>", "</a>", kMax, LetterCase::kExact, ""},
      {"x<A>1</A>", "<a>", "</a>", 0, LetterCase::kIgnore, "1"},
      {"x<A>1</A>", "<a>", "</a>", 0, LetterCase::kExact, ""},
      {"abc<a>", "<a>", "</a>", 0, LetterCase::kExact, ""},
      {"abc<a>x", "<a>", "</a>", 0, LetterCase::kExact, ""},
      {"<a></a>", "<a>", "</a>", 0, LetterCase::kExact, ""},
      {"abab", "ab", "ba", 0, LetterCase::kExact, ""},
      {"ab]c]", "", "]", 0, LetterCase::kExact, "ab"},
      {"<a>1</a>", "<a>", "", 0, LetterCase::kExact, ""},
      {"abc", "x", "c", 0, LetterCase::kExact, ""},
      {"Set-Cookie: id=7; Path=/", "Set-Cookie:", ";", 0, LetterCase::kExact, " id=7"},
      // The right marker's bytes straddling a pair do not count.
      {"<\xB0]x]", "<", "]", 0, LetterCase::kExact, "\xB0]x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextBetween(c.text, c.left, c.right, c.start, c.letters), c.expected)
        << "'" << c.text << "' '" << c.left << "' '" << c.right << "' " << c.start;
  }
}

TEST(TextBetween, QuotePlaceholderStandsForDoubleQuote) {
  const std::string page = R"(x "Key":"k1" y "Key":"k2")";
  const std::string quote = Gbk("#引号");
  ASSERT_EQ(quote, texts::kQuotePlaceholder.cp936);
  EXPECT_EQ(TextBetween(page, "Key\":\"", "\""), "k1");
  EXPECT_EQ(TextBetween(page, "Key" + quote + ":" + quote, quote), "k1");
  EXPECT_EQ(TextBetween("a\"b\"", quote, quote), "b");
  // Only the exact placeholder is replaced.
  EXPECT_EQ(TextBetween("#\xD2\xFD"
                        "x]",
                        "#\xD2\xFD", "]"),
            "x");
}

}  // namespace
}  // namespace xhs::test
