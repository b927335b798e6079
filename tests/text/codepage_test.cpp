/*
 * Pins down the conversions between code page 936, UTF-16 and UTF-8. The tables fix chosen results
 * and edge cases by hand, and the Cp936 tests compare one- and two-byte codes with the iconv
 * oracle, then try long texts, locale changes and parallel calls. UTF-16 held in Bytes is
 * little-endian, and input that cannot be converted becomes "?".
 */
#include "text/codepage.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <thread>

#include "support/codepage_oracle.hpp"

namespace xhs::test {
namespace {

Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(AnsiToUnicode, Table) {
  // By default a zero unit follows the text, so two letters give six bytes; passing true leaves it
  // out and gives four.
  EXPECT_EQ(AnsiToUnicode("ab"), B({0x61, 0, 0x62, 0, 0, 0}));
  EXPECT_EQ(AnsiToUnicode("ab", true), B({0x61, 0, 0x62, 0}));
  // The bytes D6 D0 are U+4E2D, stored low byte first as 2D 4E.
  EXPECT_EQ(AnsiToUnicode("\xD6\xD0"), B({0x2D, 0x4E, 0, 0}));
  // Empty text gives no bytes at all, not even the zero unit.
  EXPECT_EQ(AnsiToUnicode(""), Bytes{});
  EXPECT_EQ(AnsiToUnicode("", true), Bytes{});
  EXPECT_EQ(AnsiToUnicode("\x80", true), B({0xAC, 0x20}));  // the euro sign
  // A zero byte ends the text, as the terminator would.
  EXPECT_EQ(AnsiToUnicode(std::string_view("a\0b", 3)), B({0x61, 0, 0, 0}));
  EXPECT_EQ(AnsiToUnicode(std::string_view("\0b", 2)), Bytes{});
  // Bytes code page 936 does not define, and a cut last character, become "?".
  EXPECT_EQ(AnsiToUnicode("a\xB0", true), B({0x61, 0, 0x3F, 0}));
  EXPECT_EQ(AnsiToUnicode("\xFF"
                          "a",
                          true),
            B({0x3F, 0, 0x61, 0}));
  // 0x30 cannot be a second byte, so only 0x81 is replaced and 0x30 is read again as the digit
  // "0".
  EXPECT_EQ(AnsiToUnicode("\x81\x30", true), B({0x3F, 0, 0x30, 0}));
}

TEST(UnicodeToAnsi, Table) {
  EXPECT_EQ(UnicodeToAnsi(B({0x2D, 0x4E})), "\xD6\xD0");
  // Conversion stops at the first zero unit, so the "b" after it is dropped.
  EXPECT_EQ(UnicodeToAnsi(B({0x61, 0, 0, 0, 0x62, 0})), "a");
  EXPECT_EQ(UnicodeToAnsi(Bytes{}), "");
  EXPECT_EQ(UnicodeToAnsi(B({0, 0, 0x62, 0})), "");
  EXPECT_EQ(UnicodeToAnsi(B({0x61, 0, 0x62})), "a");  // the odd last byte is ignored
  EXPECT_EQ(UnicodeToAnsi(B({0x61})), "");
  EXPECT_EQ(UnicodeToAnsi(B({0xAC, 0x20})), "\x80");
  // Characters code page 936 lacks, and unpaired surrogates, become one "?" each.
  EXPECT_EQ(UnicodeToAnsi(B({0x01, 0x0E, 0x61, 0})), "?a");              // U+0E01
  // D83D DE00 is a valid surrogate pair, so it counts as one character and gives one "?", not two.
  EXPECT_EQ(UnicodeToAnsi(B({0x3D, 0xD8, 0x00, 0xDE, 0x61, 0})), "?a");  // U+1F600
  // A high surrogate without its partner must not swallow the "a" that follows.
  EXPECT_EQ(UnicodeToAnsi(B({0x00, 0xD8, 0x61, 0})), "?a");
  EXPECT_EQ(UnicodeToAnsi(B({0x00, 0xDC, 0x61, 0})), "?a");
  EXPECT_EQ(UnicodeToAnsi(B({0x61, 0, 0x00, 0xD8})), "a?");
}

TEST(Utf16AndUtf8, Table) {
  // Cp936ToUtf16 carries a zero byte through and goes on, unlike AnsiToUnicode.
  EXPECT_EQ(Cp936ToUtf16(std::string_view("a\0\xD6\xD0", 4)), std::u16string(u"a\0中", 3));
  EXPECT_EQ(Cp936ToUtf16("\xB0"), u"?");
  EXPECT_EQ(Cp936ToUtf16(""), u"");
  // In this direction the text does end at the zero unit, so "a" is lost.
  EXPECT_EQ(Utf16ToCp936(std::u16string_view(u"中\0a", 3)), "\xD6\xD0");
  EXPECT_EQ(Utf16ToCp936(u"\U0001F600x"), "?x");
  EXPECT_EQ(Cp936ToUtf8(Gbk("小红书下载")), "小红书下载");
  EXPECT_EQ(Cp936ToUtf8("\x80\xB0"), "\u20AC?");
  EXPECT_EQ(Utf8ToCp936("小红书下载"), Gbk("小红书下载"));
  EXPECT_EQ(Utf8ToCp936("\xE4\xB8"), "?");  // cut sequence: one "?"
  EXPECT_EQ(Utf8ToCp936("\xC0\xAF"
                        "a"),
            "??a");                               // overlong form: each byte
  EXPECT_EQ(Utf8ToCp936("\xED\xA0\x80"), "???");  // encoded surrogate
  // Well-formed UTF-8 for U+1F600, which the code page lacks: one "?" for the character, not one
  // for each of its four bytes.
  EXPECT_EQ(Utf8ToCp936("\xF0\x9F\x98\x80"
                        "a"),
            "?a");
}

TEST(Cp936, SingleBytesAgreeWithIconv) {
  for (int b = 0; b < 0x100; ++b) {
    const std::string byte(1, static_cast<char>(b));
    // The oracle returns no value for an undefined byte, where the converter must give "?".
    const auto expected = OracleDecode(byte);
    EXPECT_EQ(Cp936ToUtf16(byte), expected.value_or(u"?")) << "byte " << b;
  }
}

// Every two-byte code, decoded alone and inside one long run, against iconv itself.
TEST(Cp936, EveryTwoByteCodeAgreesWithIconv) {
  std::string run;
  std::u16string expectedRun;
  int defined = 0;
  int notRoundTripped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      // 0x7F is not a valid second byte, which leaves 126 lead bytes times 190 trail bytes, or
      // 23940 codes.
      if (trail == 0x7F) continue;
      const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
      const auto expected = OracleDecode(code);
      const std::u16string ours = Cp936ToUtf16(code);
      ASSERT_EQ(ours, expected.value_or(u"?")) << std::hex << lead << " " << trail;
      run += code;
      // The "x" marks where each code ends: a decoder that consumed a byte too many or too few
      // would make the long run differ.
      run += 'x';
      expectedRun += ours;
      expectedRun += u'x';
      // Undefined codes stay in the run as "?", but have no character to encode back.
      if (!expected) continue;
      ++defined;
      ASSERT_EQ(Utf16ToCp936(ours), OracleEncode(ours).value_or("?"));
      if (Utf16ToCp936(ours) != code) ++notRoundTripped;
      // The buffer ends in a zero unit, where UnicodeToAnsi stops, so the result has no extra
      // byte.
      Bytes buffer = AnsiToUnicode(code);
      ASSERT_EQ(UnicodeToAnsi(buffer), Utf16ToCp936(ours));
    }
  }
  EXPECT_EQ(Cp936ToUtf16(run), expectedRun);
  // A sanity floor: the table is GBK's, some 21800 codes, not an empty or a partial one.
  EXPECT_GT(defined, 21000);
  // glibc's table is one to one: every defined code comes back.
  EXPECT_EQ(notRoundTripped, 0);
  // Compared with the encoded expectedRun rather than with run, because undefined codes come back
  // as "?".
  EXPECT_EQ(Utf8ToCp936(Cp936ToUtf8(run)), Utf16ToCp936(expectedRun));
}

TEST(Cp936, TextsRoundTrip) {
  const std::string texts[] = {
      "plain ASCII, with punctuation!",
      Gbk("分享链接错误：开始下载图片 0/3，€ 正在下载"),
      Gbk("小红书") + "\x80" + Gbk("下载完成"),
  };
  for (const auto& text : texts) {
    EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode(text)), text);
    EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode(text, true)), text);
    EXPECT_EQ(Utf16ToCp936(Cp936ToUtf16(text)), text);
    EXPECT_EQ(Utf8ToCp936(Cp936ToUtf8(text)), text);
    // Two bytes for each UTF-16 unit and nothing more, as true leaves out the zero unit.
    EXPECT_EQ(AnsiToUnicode(text, true).size(), 2 * Cp936ToUtf16(text).size());
  }
}

TEST(Cp936, ErrorsInsideLongRunsAreReplacedInPlace) {
  // Bad bytes spread through a long text exercise the restart after each rejection.
  std::string text;
  std::u16string expected;
  for (int i = 0; i < 20000; ++i) {
    text += "ab\xD6\xD0";
    expected += u"ab中";
    if (i % 7 == 0) {
      text += "\xFF";
      expected += u'?';
    }
  }
  // A lead byte with nothing after it, so the text also ends in an error.
  text += "\xB0";
  expected += u'?';
  EXPECT_EQ(Cp936ToUtf16(text), expected);
  std::u16string wide = expected;
  // An unpaired high surrogate at the very end must add exactly one "?".
  wide += u'\xD800';
  EXPECT_EQ(Utf16ToCp936(wide), Utf16ToCp936(expected) + "?");
}

TEST(Cp936, IndependentOfLocaleAndThreads) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that previous points to.
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::string text = Gbk("中文文本") + "abc";
  const Bytes expected =
      B({0x2D, 0x4E, 0x87, 0x65, 0x87, 0x65, 0x2C, 0x67, 0x61, 0, 0x62, 0, 0x63, 0, 0, 0});
  EXPECT_EQ(AnsiToUnicode(text), expected);
  std::setlocale(LC_ALL, saved.c_str());

  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (AnsiToUnicode(text) != expected || UnicodeToAnsi(expected) != text) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace xhs::test
