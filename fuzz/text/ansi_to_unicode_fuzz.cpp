// Code page 936 to UTF-16 and UTF-8: agrees with iconv wherever iconv accepts the whole
// input, never reads past it, and a text without rejected bytes comes back unchanged.
#include "fuzz_input.hpp"
#include "support/codepage_oracle.hpp"
#include "text/codepage.hpp"

using namespace xhs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string units = Cp936ToUtf16(bytes);
  // A character of one or two bytes becomes a single unit, so there can never be more units than
  // bytes.
  XHS_FUZZ_CHECK(units.size() <= bytes.size());
  const auto expected = test::OracleDecode(bytes);
  if (expected) XHS_FUZZ_CHECK(units == *expected);

  // From here on only the part before the first zero byte counts, which is why textUnits is
  // converted anew instead of reusing units.
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  const Bytes wide = AnsiToUnicode(text);
  const Bytes bare = AnsiToUnicode(text, true);
  // Empty text gets no terminator either, so the size rule below would not hold for it.
  if (text.empty()) {
    XHS_FUZZ_CHECK(wide.empty() && bare.empty());
    return 0;
  }
  // Without the second argument a zero unit of two bytes ends the result: "A" gives 41 00 00 00,
  // and bare is 41 00.
  XHS_FUZZ_CHECK(wide.size() == bare.size() + 2 && wide[wide.size() - 1] == 0 &&
                 wide[wide.size() - 2] == 0);
  XHS_FUZZ_CHECK(std::equal(bare.begin(), bare.end(), wide.begin()));
  const std::u16string textUnits = Cp936ToUtf16(text);
  XHS_FUZZ_CHECK(bare.size() == 2 * textUnits.size());
  for (std::size_t i = 0; i < textUnits.size(); ++i) {
    XHS_FUZZ_CHECK(textUnits[i] != 0);
    // The low byte comes first: D6 D0 decodes to U+4E2D and is stored as 2D 4E.
    XHS_FUZZ_CHECK((bare[2 * i] | (bare[2 * i + 1] << 8)) == textUnits[i]);
  }
  const Text back = UnicodeToAnsi(wide);
  // The terminator must make no difference on the way back.
  XHS_FUZZ_CHECK(back == UnicodeToAnsi(bare));
  XHS_FUZZ_CHECK(back == Utf16ToCp936(textUnits));
  const std::string utf8 = Cp936ToUtf8(text);
  if (test::OracleDecode(text)) {
    XHS_FUZZ_CHECK(back == text);
    XHS_FUZZ_CHECK(Utf8ToCp936(utf8) == text);
  } else {
    XHS_FUZZ_CHECK(back.find('?') != Text::npos);
  }
  return 0;
}
