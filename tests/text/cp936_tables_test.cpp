/*
 * Holds WidenCp936 and NarrowToCp936 to the results of Cp936ToUtf16 and Utf16ToCp936. Short inputs
 * are tried exhaustively, and random mixtures then cover longer texts, where characters fall at
 * changing offsets. The generators have fixed seeds, so a failure can be repeated.
 */
#include "text/cp936_tables.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/codepage.hpp"

namespace xhs::test {
namespace {

TEST(WidenCp936, AgreesWithCp936ToUtf16OnEveryOneAndTwoByteText) {
  for (unsigned b = 0; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    ASSERT_EQ(WidenCp936(text), Cp936ToUtf16(text)) << "byte " << b;
  }
  // Takes all 65536 pairs, not just valid codes, so ASCII pairs, bad second bytes and zero bytes
  // are compared too.
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::string text{static_cast<char>(a), static_cast<char>(b)};
      const std::u16string units = WidenCp936(text);
      ASSERT_EQ(units, Cp936ToUtf16(text)) << "bytes " << a << " " << b;
      // The regular expression skips PCRE2's check for well-formed UTF-16.
      for (const char16_t unit : units) ASSERT_FALSE(unit >= 0xD800 && unit <= 0xDFFF);
    }
  }
}

TEST(WidenCp936, AgreesWithCp936ToUtf16OnMixedTexts) {
  // Picks bytes around the edges of the ranges: ASCII, 0x80, the first and last lead bytes, and
  // 0xFF.
  const unsigned char interesting[] = {0x00, 0x0A, 0x20, 0x41, 0x5C, 0x7E, 0x7F, 0x80,
                                       0x81, 0xA1, 0xAF, 0xB0, 0xD6, 0xD0, 0xFE, 0xFF};
  std::mt19937 random(936);
  std::uniform_int_distribution<size_t> length(0, 64);
  std::uniform_int_distribution<size_t> pick(0, std::size(interesting) - 1);
  std::uniform_int_distribution<int> ascii(0, 3);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    // Counts rounds, not bytes: a round adds one picked byte, and sometimes a fixed run before it.
    for (size_t k = length(random); k > 0; --k) {
      // Long ASCII stretches and runs of whole characters reach the sixteen-byte paths.
      const int kind = ascii(random);
      if (kind == 0) text += "abcdefghijklmnopqrstu";
      // A picked lead byte just before this run shifts its pairing: after 0x81 it reads as 81D6,
      // D0CE, C481, a lone 40 and FEFE.
      if (kind == 1) text += "\xD6\xD0\xCE\xC4\x81\x40\xFE\xFE";
      text.push_back(static_cast<char>(interesting[pick(random)]));
    }
    ASSERT_EQ(WidenCp936(text), Cp936ToUtf16(text)) << text;
  }
}

TEST(NarrowToCp936, AgreesWithUtf16ToCp936OnEveryUnit) {
  for (unsigned u = 0; u < 0x10000; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    // The letters show whether the unit disturbs its neighbours; the second check converts it
    // alone, at both the start and the end of the text.
    const std::u16string text{u'a', unit, u'b'};
    ASSERT_EQ(NarrowToCp936(text), Utf16ToCp936(text)) << "unit " << u;
    ASSERT_EQ(NarrowToCp936(std::u16string_view(&unit, 1)),
              Utf16ToCp936(std::u16string_view(&unit, 1)))
        << "unit " << u;
  }
}

TEST(NarrowToCp936, AgreesWithUtf16ToCp936OnMixedTexts) {
  // Holds high and low surrogates, so random picks form valid pairs, reversed pairs and lone
  // halves, beside characters the code page has and lacks.
  const char16_t interesting[] = {0x0000, 0x000A, 0x0041, 0x007F, 0x0080, 0x00E9,
                                  0x2019, 0x20AC, 0x4E2D, 0x0E01, 0xD800, 0xDBFF,
                                  0xDC00, 0xDFFF, 0xFEFF, 0xFFFF, 0x3000};
  std::mt19937 random(639);
  std::uniform_int_distribution<size_t> length(0, 48);
  std::uniform_int_distribution<size_t> pick(0, std::size(interesting) - 1);
  std::uniform_int_distribution<int> ascii(0, 3);
  for (int n = 0; n < 20000; ++n) {
    std::u16string text;
    for (size_t k = length(random); k > 0; --k) {
      // Eleven letters at a time vary the length of the ASCII stretches and the offset at which
      // the next picked unit falls.
      if (ascii(random) == 0) text += u"abcdefghijk";
      text.push_back(interesting[pick(random)]);
    }
    ASSERT_EQ(NarrowToCp936(text), Utf16ToCp936(text));
  }
}

}  // namespace
}  // namespace xhs::test
