// UTF-16 and UTF-8 to code page 936: agrees with iconv wherever iconv accepts the input,
// stops at the first zero unit, ignores an odd last byte and never makes a zero byte.
#include "fuzz_input.hpp"
#include "support/codepage_oracle.hpp"
#include "text/codepage.hpp"

using namespace xhs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes buffer(data, data + size);
  const Text text = UnicodeToAnsi(buffer);
  XHS_FUZZ_CHECK(text.find('\0') == Text::npos);

  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  XHS_FUZZ_CHECK(text == Utf16ToCp936(units));
  XHS_FUZZ_CHECK(text.size() <= 2 * units.size());
  if (const auto expected = test::OracleEncode(units)) {
    XHS_FUZZ_CHECK(text == *expected);
  }
  // Whatever was replaced, the result is a text code page 936 defines throughout.
  XHS_FUZZ_CHECK(test::OracleDecode(text).has_value());

  const std::string_view utf8(reinterpret_cast<const char*>(data), size);
  const Text fromUtf8 = Utf8ToCp936(utf8);
  XHS_FUZZ_CHECK(fromUtf8.size() <= utf8.size());
  if (const auto expected = test::IconvConvert("CP936", "UTF-8", utf8)) {
    XHS_FUZZ_CHECK(fromUtf8 == *expected);
  }
  return 0;
}
