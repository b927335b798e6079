#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/node_oracle.hpp"
#include "text/codepage.hpp"
#include "text/text_search.hpp"

namespace xhs::test {
namespace {

const Text kZhong = "\xD6\xD0";       // 中
const Text kWen = "\xCE\xC4";         // 文
// Takes the place of an apostrophe while the literal is read and is turned into one afterwards, so
// a right quote that was in the input also comes back as an apostrophe.
const Text kRightQuote = "\xA1\xAF";  // ’

struct Case {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold just letters
  // and digits.
  const char* name;
  Text input;
  Text expected;
};

class UnescapeTable : public ::testing::TestWithParam<Case> {};

TEST_P(UnescapeTable, Decodes) {
  EXPECT_EQ(UnescapeUnicode(GetParam().input), GetParam().expected);
}

// Two passes explain the rows: backslash escapes first, then percent escapes. \%41 loses its
// backslash in the first and becomes A in the second, while %5Cu0041 yields its backslash too late
// to be read again. Octal escapes take up to three digits while the value stays within 255: \1234
// is \123 (83, S) and a 4, and \400 is \40 (a space) and a 0. A zero character ends the answer,
// however it is spelt.
INSTANTIATE_TEST_SUITE_P(
    Escapes, UnescapeTable,
    ::testing::Values(
        Case{"UnicodeSlash", "a\\u002Fb", "a/b"},
        Case{"UnicodeChinese", "\\u4E2D\\u6587", kZhong + kWen},
        Case{"PlainTextUnchanged", "plain \"text\"\r\nnext line " + kZhong + "\r\n",
             "plain \"text\"\r\nnext line " + kZhong + "\r\n"},
        Case{"Apostrophe", "it's", "it's"},
        Case{"RightQuoteBecomesApostrophe", "it" + kRightQuote + "s", "it's"},
        Case{"EscapedRightQuote", "\\u2019", "'"}, Case{"EscapedApostrophe", "\\'x", "'x"},
        Case{"PlaceholderBecomesCrLf", "a{$}b", "a\r\nb"}, Case{"LeadingCrRemoved", "\rabc", "abc"},
        Case{"LeadingCrLfKept", "\r\nabc", "\r\nabc"},
        Case{"LeadingCrBeforeCrLf", "\r\r\nx", "\r\nx"}, Case{"PercentHex", "%41%62", "Ab"},
        Case{"PercentUnicode", "%u4E2D", kZhong},
        Case{"PercentLeftAlone", "100% %4 %zz %u12 %u004G %", "100% %4 %zz %u12 %u004G %"},
        Case{"ShortUnicodeEscape", "\\u12x", "%u12x"}, Case{"UppercaseU", "\\U0041", "U0041"},
        Case{"UnmappableCharacter", "a\\u0E01b", "a?b"}, Case{"ZeroUnitEnds", "ab\\u0000cd", "ab"},
        Case{"ZeroPercentEnds", "ab%00cd", "ab"}, Case{"ZeroEscapeEnds", "ab\\0cd", "ab"},
        Case{"Empty", "", ""},
        Case{"SingleEscapes", "\\/\\\\\\\"\\n\\t\\b\\f\\v\\r", "/\\\"\n\t\b\f\v\r"},
        Case{"HexEscape", "\\x41\\x4a", "AJ"},
        Case{"OctalEscapes", "\\101\\1234\\400\\7", "AS4 0\x07"},
        Case{"OctalZeroBeforeEight", "x\\08", "x"}, Case{"NonOctalDigits", "\\8\\9", "89"},
        Case{"OtherCharacterStandsForItself", "\\q\\" + kZhong, "q" + kZhong},
        // \\u: the second backslash and u become %u, so the first escapes the percent sign.
        Case{"EscapedBackslashBeforeU", "\\\\u0041", "A"}, Case{"EscapedPercent", "\\%41", "A"},
        Case{"UnescapeRunsOnce", "%5Cu0041", "\\u0041"}, Case{"LineContinuationLf", "a\\\nb", "ab"},
        Case{"LineContinuationLoneCr", "a\\\rb", "ab"},
        // A CR LF pair is the placeholder by then, which the backslash merely precedes.
        Case{"BackslashBeforeCrLf", "a\\\r\nb", "a\r\nb"},
        // A backslash as the second byte of a two-byte character is no escape.
        Case{"TrailBackslash", "\x81\x5Cu0041", "\x81\x5Cu0041"},
        // What an engine rejects is read leniently.
        Case{"RawLineFeedKept", "a\nb\\u002F", "a\nb/"}, Case{"LoneCrKept", "a\rb\\x41", "a\rbA"},
        Case{"TrailingBackslashKept", "ab\\", "ab\\"}, Case{"MalformedHex", "\\xZ1\\x4", "xZ1x4"},
        Case{"VideoFragment", "Key\\u0022:\\u0022abc\\u002Fdef\\u0022,\n\"next\":'x'\r\n}",
             "Key\":\"abc/def\",\n\"next\":'x'\r\n}"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReadQuotedLiteral, TellsWhatAnEngineRejects) {
  struct Reading {
    std::u16string body;
    bool wellFormed;
    std::u16string value;
  };
  const Reading readings[] = {
      {u"abc", true, u"abc"},
      {u"a\nb", false, u"a\nb"},
      {u"a\rb", false, u"a\rb"},
      {u"a\u2028b", false, u"a\u2028b"},
      {u"a'b", false, u"a'b"},
      {u"ab\\", false, u"ab\\"},
      {u"\\x4", false, u"x4"},
      {u"\\u12", false, u"u12"},
      {u"\\u{1F600}", true, u"\U0001F600"},
      {u"\\u{110000}", false, u"u{110000}"},
      {u"\\u0041\\x41", true, u"AA"},
      {u"a\\\r\nb\\\u2029c", true, u"abc"},
  };
  for (const Reading& r : readings) {
    // Starts as the opposite of the expected flag, so a call that leaves it unset fails the check.
    bool wellFormed = !r.wellFormed;
    EXPECT_EQ(ReadQuotedLiteral(r.body, &wellFormed), r.value);
    EXPECT_EQ(wellFormed, r.wellFormed);
  }
}

// Units come low byte first: 2D 4E is U+4E2D. A lone last byte is dropped, a zero unit ends the
// text, and a character that code page 936 lacks becomes a question mark.
TEST(StreamUnicodeToAnsi, ReadsUtf16Le) {
  EXPECT_EQ(StreamUnicodeToAnsi(Bytes{0x61, 0x00, 0x2D, 0x4E}), "a" + kZhong);
  EXPECT_EQ(StreamUnicodeToAnsi(Bytes{}), "");
  EXPECT_EQ(StreamUnicodeToAnsi(Bytes{0x61, 0x00, 0x62}), "a");
  EXPECT_EQ(StreamUnicodeToAnsi(Bytes{0x61, 0x00, 0x00, 0x00, 0x62, 0x00}), "a");
  EXPECT_EQ(StreamUnicodeToAnsi(Bytes{0x01, 0x0E}), "?");
  const Text text = "x" + kWen + kZhong + "\r\n";
  EXPECT_EQ(StreamUnicodeToAnsi(AnsiToUnicode(text, true)), text);
}

// The protective replacements, written with the text primitives so that the decoder's own
// single pass is checked against them.
Text WorkingText(const Text& text) {
  Text working = ReplaceText(text, "\r\n", "{$}");
  if (!working.empty() && working[0] == '\r') working.erase(0, 1);
  working = ReplaceText(working, "\\u", "%u");
  return ReplaceText(working, "'", kRightQuote);
}

// Works on the decoded answer, so a {$} that was already in the input turns into CR LF too.
Text Restored(const Text& answer) {
  return ReplaceText(ReplaceText(answer, kRightQuote, "'"), "{$}", "\r\n");
}

// Each text joins 0 to 24 entries drawn evenly from the alphabet, so an entry listed three times
// comes up three times as often. The seed is fixed: with the same standard library, the case
// number in a failure leads to the same text on the next run.
std::vector<Text> GeneratedTexts(size_t count) {
  // Rich in what the literal and unescape read; 80 and 81 5C hide a backslash from a scan
  // by characters.
  const std::vector<Text> alphabet = {
      "\\",   "\\",  "\\", "u",      "u",   "U",         "x",        "x",      "%",        "%",
      "%",    "0",   "0",  "1",      "2",   "3",         "4",        "7",      "8",        "9",
      "a",    "b",   "c",  "d",      "e",   "f",         "A",        "F",      "E",        "D",
      "0",    "'",   "\"", "{",      "$",   "}",         "{$}",      "\r",     "\n",       "\r\n",
      "/",    " ",   "{",  kZhong,   kWen,  kRightQuote, "\xA1\xA1", "\x80\\", "\x81\x5C", "\\u00",
      "%u00", "\\x", "%2", "\\\r\n", "\\\n"};
  std::mt19937 random(20240516);
  std::uniform_int_distribution<size_t> length(0, 24);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::vector<Text> texts;
  for (size_t i = 0; i < count; ++i) {
    Text text;
    for (size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
    texts.push_back(std::move(text));
  }
  return texts;
}

// Texts of the generated kind between runs of plain letters long enough to cut at.
TEST(UnescapeUnicodeInPieces, JoinedPiecesAreTheWholeAnswer) {
  const Text run = "abcdefghijklmnopqrstuvwxyz";
  const std::vector<Text> parts = GeneratedTexts(4000);
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> cutter(0, run.size());
  int cuts = 0;
  // Four generated parts make one text, so 4000 parts give 1000 texts. At five piece sizes that is
  // 5000 runs, of which more than 500 must come out in several pieces.
  for (size_t i = 0; i + 4 <= parts.size(); i += 4) {
    // Runs of every length around the one that allows a cut.
    Text text;
    for (size_t k = i; k < i + 4; ++k) text += parts[k] + run.substr(0, cutter(random));
    const Text whole = UnescapeUnicode(text);
    // The last size exceeds the longest possible text, which is 4 * (24 entries of 4 bytes + 26
    // letters) = 488 bytes, and so covers a text shorter than one piece.
    for (size_t pieceBytes : {1, 3, 8, 40, 1000}) {
      Text joined;
      int pieces = 0;
      UnescapeUnicodeInPieces(text, pieceBytes, [&](std::string_view piece) {
        joined += piece;
        ++pieces;
        return true;
      });
      ASSERT_EQ(joined, whole) << "pieces of " << pieceBytes << " from "
                               << testing::PrintToString(text);
      if (pieces > 1) ++cuts;
    }
  }
  EXPECT_GT(cuts, 500) << "the texts hardly ever allowed a cut";
}

// A code point escape takes any number of leading zeros, so a long run of hex digits after
// "\u{" is no place to cut.
TEST(UnescapeUnicodeInPieces, NoCutInsideACodePointEscape) {
  const std::vector<Text> texts = {
      "\xfa}}}c{1\xff\\u{00000000000000001}",  // the fuzzer's find
      "abcdefghijklmnopqrstuvwxyz\\u{" + Text(40, '0') + "4e2d}abcdefghijklmnopqrstuvwxyz",
      "\\u{" + Text(20, '0') + "aBcD" + Text(20, 'x') + "}" + Text(20, 'y'),
      "{" + Text(30, 'f') + "g" + Text(30, 'h'),
  };
  for (const Text& text : texts) {
    const Text whole = UnescapeUnicode(text);
    for (size_t pieceBytes = 1; pieceBytes <= 48; ++pieceBytes) {
      Text joined;
      UnescapeUnicodeInPieces(text, pieceBytes, [&](std::string_view piece) {
        joined += piece;
        return true;
      });
      ASSERT_EQ(joined, whole) << "pieces of " << pieceBytes << " from "
                               << testing::PrintToString(text);
    }
  }
}

TEST(UnescapeUnicodeInPieces, StopsWhenAskedAndAtAZero) {
  const Text run(20, 'q');
  // Decodes to a, A, twenty q, b, B, twenty q and c, where the zero ends it; the d and e behind it
  // would show up if decoding went on. The runs of q offer places to cut, and a piece size of 1
  // asks for the smallest pieces.
  const Text text = "a\\x41" + run + "b%u0042" + run + "c\\x00" + run + "d" + run + "e";
  std::vector<Text> pieces;
  UnescapeUnicodeInPieces(text, 1, [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  });
  // The zero ends the answer, as it ends UnescapeUnicode's: no piece follows its own.
  Text joined;
  for (const Text& piece : pieces) joined += piece;
  EXPECT_EQ(joined, "aA" + run + "bB" + run + "c");
  EXPECT_EQ(UnescapeUnicode(text), joined);
  EXPECT_GT(pieces.size(), 2u);
  EXPECT_EQ(pieces.back().back(), 'c');

  int calls = 0;
  // True on the first call and false on the second, so a third call would mean the refusal was
  // ignored. This proves something because the same text was shown above to give more than two
  // pieces.
  UnescapeUnicodeInPieces(text, 1, [&](std::string_view) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  calls = 0;
  // An empty text still makes one call, with an empty piece.
  UnescapeUnicodeInPieces("", 1, [&](std::string_view piece) {
    EXPECT_EQ(piece, "");
    return ++calls > 0;
  });
  EXPECT_EQ(calls, 1);
}

// The decoding in one piece, from the protective replacements and the two halves.
Text DecodedWhole(const Text& text) {
  return Restored(Utf16ToCp936(UnescapeUnits(ReadQuotedLiteral(Cp936ToUtf16(WorkingText(text))))));
}

// Long texts are decoded a piece at a time, with room kept between calls: the answer is the
// one of the text in one piece, with many places to cut and with none.
TEST(UnescapeUnicode, LongTextAsInOnePiece) {
  const Text run = "abcdefghijklmnopqrstuvwxyz";
  std::mt19937 random(30);
  std::uniform_int_distribution<size_t> cutter(0, run.size());
  Text cuttable;
  for (const Text& part : GeneratedTexts(40000)) {
    // A zero would end the answer within the first parts.
    if (UnescapeUnits(ReadQuotedLiteral(Cp936ToUtf16(WorkingText(part)))).find(u'\0') !=
        std::u16string::npos) {
      continue;
    }
    cuttable += part + run.substr(0, cutter(random));
  }
  Text uncut;
  while (uncut.size() < 300000) uncut += kZhong + "\\u002F'" + kWen + "{$}%41\r\n";
  for (const Text& text : {cuttable, uncut, cuttable + "\\x00" + uncut, uncut + cuttable}) {
    ASSERT_GT(text.size(), 300000u);
    const Text whole = DecodedWhole(text);
    EXPECT_TRUE(UnescapeUnicode(text) == whole);
    Text joined;
    UnescapeUnicodeInPieces(text, 100000, [&](std::string_view piece) {
      joined += piece;
      return true;
    });
    EXPECT_TRUE(joined == whole);
  }
}

// Node returns one item per body, in order: null where it refuses the literal, otherwise a pair of
// the literal's value and the unescaped text. ReadQuotedLiteral must agree on the refusal as well
// as on the value. After a refusal there is no value to compare, so the case ends there.
TEST(UnescapeUnicodeOracle, AgreesWithNode) {
  if (!HaveNode())
    GTEST_SKIP() << "node is missing at " << kNodePath << ": scripts/deps installs it";
  const std::vector<Text> texts = GeneratedTexts(4000);
  std::vector<std::u16string> bodies;
  std::string input = "[";
  for (const Text& text : texts) {
    // Kept for the second loop, so that ReadQuotedLiteral reads the same units that Node was sent.
    bodies.push_back(Cp936ToUtf16(WorkingText(text)));
    if (input.size() > 1) input += ',';
    input += UnitsJson(bodies.back());
  }
  input += ']';
  const auto output = RunNode("tests/text/escape_oracle.js", input);
  ASSERT_TRUE(output.has_value()) << "node failed";
  const auto answers = ParseJson(*output);
  ASSERT_TRUE(answers && answers->items.size() == texts.size());

  size_t accepted = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const JsonValue& answer = answers->items[i];
    bool wellFormed = false;
    const std::u16string literal = ReadQuotedLiteral(bodies[i], &wellFormed);
    EXPECT_EQ(wellFormed, !answer.isNull) << "case " << i << ": " << texts[i];
    if (answer.isNull || answer.items.size() != 2) continue;
    ++accepted;
    EXPECT_EQ(literal, JsonUnits(answer.items[0])) << "case " << i << ": " << texts[i];
    // UnescapeUnicode gets the raw text, since it has to do the work of WorkingText and Restored
    // by itself.
    EXPECT_EQ(UnescapeUnicode(texts[i]), Restored(Utf16ToCp936(JsonUnits(answer.items[1]))))
        << "case " << i << ": " << texts[i];
  }
  // Both paths must be well represented for the comparison to mean anything.
  EXPECT_GT(accepted, texts.size() / 4);
  // With 4000 texts, between 1001 and 2999 must be accepted.
  EXPECT_LT(accepted, texts.size() * 3 / 4);
}

}  // namespace
}  // namespace xhs::test
