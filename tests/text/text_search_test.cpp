/*
 * Checks finding, cutting, splitting, trimming, replacing and upper-casing on code page 936 bytes,
 * where a byte of 0x80 or more takes the next one with it. Hand-written tables state the rules,
 * including starts out of range and characters cut short at the end. Two randomised tests then
 * compare finding, splitting and replacing with the simple models, and the last test uses a run of
 * about a million lead bytes.
 */
#include "text/text_search.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "text/text_model.hpp"

namespace xhs::test {
namespace {

// Extreme starts and counts, where careless adding or subtracting would overflow.
constexpr Position kMin = std::numeric_limits<Position>::min();
constexpr Position kMax = std::numeric_limits<Position>::max();

// 啊 is B0 A1; a 0x41 ("A") after a lead byte is that character's second byte.
constexpr LetterCase kExact = LetterCase::kExact;
constexpr LetterCase kIgnore = LetterCase::kIgnore;

// Serves both directions. Positions count bytes from 1: forward, start is the first byte examined;
// backward, it is the byte before which a match must end.
struct FindCase {
  std::string_view text;
  std::string_view marker;
  Position start;
  LetterCase letters;
  Position expected;
};

// Runs of B0 show the pairing. In B0 B0 B0 B0 y the characters start at 1, 3 and 5, so the B0
// before y is a second byte and B0 y is not found. With three B0 the starts are 1 and 3, the last
// B0 takes y with it, and the answer is 3.
TEST(FindText, Table) {
  const FindCase cases[] = {
      {"abcabc", "bc", 1, kExact, 2},
      {"abcabc", "bc", 2, kExact, 2},
      {"abcabc", "bc", 3, kExact, 5},
      {"abcabc", "bc", 6, kExact, -1},
      {"abcabc", "bc", 7, kExact, -1},
      {"abcabc", "bc", 0, kExact, 2},
      {"abcabc", "bc", -9, kExact, 2},
      {"abcabc", "bc", kMin, kExact, 2},
      {"abcabc", "bc", kMax, kExact, -1},
      {"abc", "abcd", 1, kExact, -1},
      {"", "a", 1, kExact, -1},
      // The empty marker: 1 whenever the range holds a byte.
      {"abcd", "", 3, kExact, 1},
      {"abcd", "", 4, kExact, 1},
      {"abcd", "", 5, kExact, -1},
      {"abcd", "", kMin, kExact, 1},
      {"", "", 1, kExact, -1},
      // Character starts only.
      {"\xB0\xA1\xB0\xA1", "\xA1\xB0", 1, kExact, -1},
      {"\xB0\x41", "A", 1, kExact, -1},
      {"\xB0\x41\x41", "A", 1, kExact, 3},
      {"\xB0\xA1\xA1", "\xA1", 1, kExact, 3},
      {"x\xB0\xB0\xB0\xB0\xB0", "\xB0", 1, kExact, 2},
      {"x\xB0\xB0\xB0\xB0\xB0", "\xB0\xB0", 3, kExact, 3},
      {"\xB0\xB0\xB0\xB0y\xB0", "\xB0y", 1, kExact, -1},
      {"\xB0\xB0\xB0y\xB0", "\xB0y", 1, kExact, 3},
      // The scan starts at the start position, even inside a pair.
      {"\xB0\xA1\xB0\xA1", "\xA1\xB0", 2, kExact, 2},
      // A lead byte as the last byte is examined.
      {"ab\xB0", "\xB0", 1, kExact, 3},
      {"a\xB0", "\xB0\x41", 1, kExact, -1},
      // Case folding of A-Z only, on every byte compared.
      {"Content-Type: x", "content-type", 1, kIgnore, 1},
      {"Content-Type: x", "content-type", 1, kExact, -1},
      {"\xB0\x41", "\xB0\x61", 1, kIgnore, 1},
      {"@", "`", 1, kIgnore, -1},
      {"[", "{", 1, kIgnore, -1},
      {"xYz", "XYZ", 2, kIgnore, -1},
      {"\xB0X Q", "x", 1, kIgnore, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindText(c.text, c.marker, c.start, c.letters), c.expected)
        << "text '" << c.text << "' marker '" << c.marker << "' start " << c.start;
  }
}

// Although the search runs backward, characters are still paired from the front. Six B0 and an x
// start characters at 1, 3, 5 and 7, so the last B0 that counts is at 5, while seven B0 give 7. In
// the cookie rows the second match begins at 16, so start 16 excludes it and the first one is
// returned.
TEST(FindTextBackward, Table) {
  const FindCase cases[] = {
      {"abcabc", "bc", kMax, kExact, 5},
      {"abcabc", "bc", 7, kExact, 5},
      {"abcabc", "bc", 6, kExact, 2},
      {"abcabc", "bc", 4, kExact, 2},
      {"abcabc", "bc", 3, kExact, -1},
      {"abcabc", "bc", 1, kExact, -1},
      {"abcabc", "bc", 0, kExact, -1},
      {"abcabc", "bc", kMin, kExact, -1},
      {"abcd", "", kMax, kExact, 1},
      {"abcd", "", 2, kExact, 1},
      {"abcd", "", 1, kExact, -1},
      {"", "", kMax, kExact, -1},
      {"\xB0\xA1\xB0\xA1", "\xA1\xB0", kMax, kExact, -1},
      {"\xB0\xA1\xA1", "\xA1", kMax, kExact, 3},
      {"A\xB0\xB0\xB0\xB0", "\xB0\xB0", kMax, kExact, 4},
      {"A\xB0\xB0\xB0\xB0", "\xB0", kMax, kExact, 4},
      {"\xB0\xB0\xB0\xB0\xB0\xB0\xB0", "\xB0", kMax, kExact, 7},
      {"\xB0\xB0\xB0\xB0\xB0\xB0x", "\xB0", kMax, kExact, 5},
      {"\xB0\xB0\xB0\xB0\xB0\xB0x", "\xB0x", kMax, kExact, -1},
      {"\xB0\x41\x41", "A", kMax, kExact, 3},
      {"\xB0\x41\x41", "A", 3, kExact, -1},
      {"Set-Cookie: a; set-cookie: b", "SET-COOKIE", kMax, kIgnore, 16},
      {"Set-Cookie: a; set-cookie: b", "SET-COOKIE", 16, kIgnore, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindTextBackward(c.text, c.marker, c.start, c.letters), c.expected)
        << "text '" << c.text << "' marker '" << c.marker << "' start " << c.start;
  }
}

// TextMid takes a position from 1 and a count. A position outside the text gives an empty result
// and is not moved to the nearest end, while a count that is too large is cut to what is left, so
// position 3 with kMax must not be computed as a plain sum.
TEST(TextPieces, Table) {
  EXPECT_EQ(TextLeft("abc", 0), "");
  EXPECT_EQ(TextLeft("abc", -1), "");
  EXPECT_EQ(TextLeft("abc", 2), "ab");
  EXPECT_EQ(TextLeft("abc", kMax), "abc");
  EXPECT_EQ(TextLeft("\xB0\xA1", 1), "\xB0");  // pieces ignore character bounds
  EXPECT_EQ(TextRight("abc", 0), "");
  EXPECT_EQ(TextRight("abc", kMin), "");
  EXPECT_EQ(TextRight("abc", 2), "bc");
  EXPECT_EQ(TextRight("abc", kMax), "abc");
  EXPECT_EQ(TextMid("abcd", 2, 2), "bc");
  EXPECT_EQ(TextMid("abcd", 3, kMax), "cd");
  EXPECT_EQ(TextMid("abcd", 1, 4), "abcd");
  EXPECT_EQ(TextMid("abcd", 0, 2), "");
  EXPECT_EQ(TextMid("abcd", kMin, 2), "");
  EXPECT_EQ(TextMid("abcd", 5, 1), "");
  EXPECT_EQ(TextMid("abcd", kMax, 1), "");
  EXPECT_EQ(TextMid("abcd", 2, 0), "");
  EXPECT_EQ(TextMid("abcd", 2, -3), "");
  EXPECT_EQ(TextMid("", 1, 1), "");
}

// Empty segments are kept at the front and in the middle but dropped after a final delimiter, so a
// lone CR LF gives one empty segment, not two. Matches are taken from the left without overlap:
// aaa split at aa leaves an empty segment and a.
TEST(SplitText, Table) {
  using List = std::vector<Text>;
  EXPECT_EQ(SplitText("a\r\nb\r\n", "\r\n"), (List{"a", "b"}));
  EXPECT_EQ(SplitText("a\r\n\r\nb", "\r\n"), (List{"a", "", "b"}));
  EXPECT_EQ(SplitText("\r\na", "\r\n"), (List{"", "a"}));
  EXPECT_EQ(SplitText("\r\n", "\r\n"), (List{""}));
  EXPECT_EQ(SplitText("", "\r\n"), List{});
  EXPECT_EQ(SplitText("", ""), List{});
  EXPECT_EQ(SplitText("abc", ""), (List{"abc"}));
  EXPECT_EQ(SplitText("abc", "x"), (List{"abc"}));
  EXPECT_EQ(SplitText("aaa", "aa"), (List{"", "a"}));
  // The comma after a lead byte belongs to that character.
  EXPECT_EQ(SplitText("\xB0,,x", ","), (List{"\xB0,", "x"}));
  EXPECT_EQ(SplitText("\xB0\xA1\xB0\xA1", "\xA1\xB0"), (List{"\xB0\xA1\xB0\xA1"}));
  EXPECT_EQ(SplitText("a,\xB0", ","), (List{"a", "\xB0"}));
}

// Strips spaces and the full-width space A1 A1 from both ends, but no tabs or line breaks. Blanks
// are recognised as whole characters: three A1 lose one pair and keep the odd byte, and the 20
// after B0 stays because it is that character's second byte.
TEST(TrimSpaces, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b  ", "a b"},
      {"\xA1\xA1"
       "a"
       "\xA1\xA1",
       "a"},
      {" \xA1\xA1 a \xA1\xA1 ", "a"},
      {"\ta ", "\ta"},
      {" a\r\n", "a\r\n"},
      {"", ""},
      {"   ", ""},
      {"\xA1\xA1\xA1\xA1", ""},
      {"\xA1\xA1\xA1", "\xA1"},
      {"\xA1", "\xA1"},
      // The last A1 A1 here is the second byte of 啊 and a cut lead byte, not a blank.
      {"\xB0\xA1\xA1", "\xB0\xA1\xA1"},
      {"\xB0\x20 ", "\xB0\x20"},
      {"\xD6\xD0 ", "\xD6\xD0"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(TrimSpaces(text), expected) << "'" << text << "'";
  }
}

// Matching resumes behind each match in the input, so inserted text is not searched again:
// replacing a with aa in aa ends at aaaa. Left without a replacement, the call deletes the
// matches.
TEST(ReplaceText, Table) {
  EXPECT_EQ(ReplaceText("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceText("aa", "a", "aa"), "aaaa");
  EXPECT_EQ(ReplaceText("a.b.", "."), "ab");
  EXPECT_EQ(ReplaceText("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceText("", "a", "x"), "");
  EXPECT_EQ(ReplaceText("ab", "abc", "x"), "ab");
  EXPECT_EQ(ReplaceText("Hello hELLO", "HELLO", "x", LetterCase::kIgnore), "x x");
  EXPECT_EQ(ReplaceText("Hello hELLO", "HELLO", "x", LetterCase::kExact), "Hello hELLO");
  EXPECT_EQ(ReplaceText("\xB0\xA1\xB0\xA1", "\xA1\xB0", "x"), "\xB0\xA1\xB0\xA1");
  // The expected literal is split because a b right after \x41 would be read as another hex digit.
  EXPECT_EQ(ReplaceText("\xB0\x41\x41", "A", "b"),
            "\xB0\x41"
            "b");
  EXPECT_EQ(ReplaceText("a\xB0", "a", "x"), "x\xB0");
  EXPECT_EQ(ReplaceText("a\xB0", "\xB0", "x"), "ax");
}

// Unlike the case folding in searches, which applies to each byte compared, this leaves the second
// byte of a pair alone: the 61 after B0 stays, while the z behind it becomes Z.
TEST(ToUpperAscii, Table) {
  EXPECT_EQ(ToUpperAscii("abc\xB0\x61z"), "ABC\xB0\x61Z");
  EXPECT_EQ(ToUpperAscii("Zz09`{@["), "ZZ09`{@[");
  EXPECT_EQ(ToUpperAscii("a\xB0"), "A\xB0");
  EXPECT_EQ(ToUpperAscii(""), "");
}

// Lengths start at zero, so empty texts and empty markers occur too.
std::string RandomText(std::mt19937& random, std::size_t maxLength) {
  // Few distinct bytes, so markers occur often and across pair bounds.
  static constexpr char kAlphabet[] = {'a', 'A', 'b', ',', ' ', '\xB0', '\xA1', '\x41', '\xD6'};
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  // The array has no terminating zero, so sizeof is exactly the number of entries.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
  std::string text(length(random), ' ');
  for (char& c : text) c = kAlphabet[pick(random)];
  return text;
}

// The failure messages print the inputs, which is enough to turn a mismatch into a table row. The
// replacement <> uses characters the alphabet lacks, so replaced places stand out in the result.
TEST(TextSearch, AgreesWithCharacterByCharacterModel) {
  std::mt19937 random(20240516);
  std::uniform_int_distribution<int> flag(0, 1);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = RandomText(random, 40);
    const std::string marker = RandomText(random, 3);
    const bool fold = flag(random) != 0;
    const LetterCase letters = fold ? LetterCase::kIgnore : LetterCase::kExact;
    const Position n = static_cast<Position>(text.size());
    // Reaches past both ends, so starts below 1 and beyond the text are compared as well.
    std::uniform_int_distribution<Position> startPick(-2, n + 2);
    const Position start = startPick(random);
    ASSERT_EQ(FindText(text, marker, start, letters), ModelFind(text, marker, start, fold))
        << "'" << text << "' '" << marker << "' " << start << " " << fold;
    ASSERT_EQ(FindTextBackward(text, marker, start, letters),
              ModelFindBackward(text, marker, start, fold))
        << "'" << text << "' '" << marker << "' " << start << " " << fold;
    ASSERT_EQ(SplitText(text, marker), ModelSplit(text, marker)) << "'" << text << "' '" << marker;
    ASSERT_EQ(ReplaceText(text, marker, "<>", letters), ModelReplace(text, marker, "<>", fold))
        << "'" << text << "' '" << marker << "' " << fold;
  }
}

TEST(TextSearch, AgreesWithModelOnLongTexts) {
  // Long runs of lead bytes broken by a few ASCII bytes, so that the backward search walks
  // its windows with their edges inside runs, at either parity.
  std::mt19937 random(1605);
  std::uniform_int_distribution<std::size_t> runLength(0, 7000);
  std::uniform_int_distribution<int> pick(0, 5);
  // Built around the run's edge: whether B0 z matches depends on the parity of the run before it,
  // while z B0 begins where one run has ended.
  const std::string markers[] = {"\xB0", "\xB0\xB0", "\xB0z", "z\xB0", "\xB0\xB0z", "b"};
  for (int round = 0; round < 150; ++round) {
    std::string text = RandomText(random, 20);
    // Counts down to zero inclusive, so there are one to six runs of up to 7000 bytes each.
    for (int run = pick(random); run >= 0; --run) {
      text += std::string(runLength(random), '\xB0');
      text += pick(random) < 3 ? "z" : "bz";
    }
    text += RandomText(random, 8);
    // One round in six uses a random marker, which may be empty; the others pick from the list.
    const std::string marker = pick(random) == 0 ? RandomText(random, 3) : markers[pick(random)];
    ASSERT_EQ(FindTextBackward(text, marker), ModelFindBackward(text, marker, kMax, false))
        << "'" << marker << "' " << text.size();
    ASSERT_EQ(FindText(text, marker), ModelFind(text, marker, 1, false)) << "'" << marker << "'";
    ASSERT_EQ(SplitText(text, marker), ModelSplit(text, marker)) << "'" << marker << "'";
  }
}

// No time is measured. Working out the parity afresh for each byte of the run would take about
// 2^39 steps, so a slip into quadratic work shows as a test that hardly ends.
TEST(TextSearch, LongRunsOfLeadBytesStayLinear) {
  // Only the parity of the whole run of lead bytes tells whether the last one is a start.
  std::string text = "x" + std::string(1 << 20, '\xB0') + "y";
  // The run has 2^20 bytes, an even number, so the B0 before y is a second byte and y stands
  // alone.
  EXPECT_EQ(FindText(text, "\xB0y"), -1);
  EXPECT_EQ(FindTextBackward(text, "\xB0y"), -1);
  EXPECT_EQ(FindText(text, "y"), static_cast<Position>(text.size()));
  // One more B0 makes the run odd: the last one now starts a character and takes y with it, so
  // both directions find it at the last but one position.
  text.insert(1, 1, '\xB0');
  EXPECT_EQ(FindText(text, "\xB0y"), static_cast<Position>(text.size() - 1));
  EXPECT_EQ(FindTextBackward(text, "\xB0y"), static_cast<Position>(text.size() - 1));
  // The delimiter is the end of the text, so the part before it is the single segment.
  EXPECT_EQ(SplitText(text, "\xB0y").size(), 1u);
}

}  // namespace
}  // namespace xhs::test
