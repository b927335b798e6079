#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace xhs::test {

// glibc's converter called directly, with no replacement policy: the reference that the
// code page 936 conversions are checked against. nullopt when iconv rejects any part.
inline std::optional<std::string> IconvConvert(const char* to, const char* from,
                                               std::string_view input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(4 * input.size() + 16, '\0');
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

inline std::optional<std::u16string> OracleDecode(std::string_view cp936) {
  const auto bytes = IconvConvert("UTF-16LE", "CP936", cp936);
  if (!bytes) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                          (static_cast<unsigned char>((*bytes)[i + 1]) << 8)));
  }
  return units;
}

inline std::optional<std::string> OracleEncode(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return IconvConvert("CP936", "UTF-16LE", bytes);
}

// A UTF-8 literal as code page 936 bytes, so tests can be written in readable Chinese.
inline std::string Gbk(std::string_view utf8) {
  return IconvConvert("CP936", "UTF-8", utf8).value();
}

}  // namespace xhs::test
