#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#else
#include <iconv.h>
#endif

#include <optional>
#include <string>
#include <string_view>

namespace xhs::test {

#ifdef _WIN32
// Windows has no iconv: the OS's converters called directly with strict flags, so that any
// undefined sequence or missing character fails instead of being replaced. Knows the three
// names the tests use.
inline UINT WindowsCodePage(std::string_view name) {
  if (name == "CP936") return 936;
  if (name == "UTF-8") return CP_UTF8;
  return 0;  // UTF-16LE: the units themselves
}

inline std::optional<std::string> IconvConvert(const char* to, const char* from,
                                               std::string_view input) {
  std::wstring units;
  if (const UINT page = WindowsCodePage(from)) {
    const int length = static_cast<int>(input.size());
    const int count =
        MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, input.data(), length, nullptr, 0);
    if (count <= 0 && !input.empty()) return std::nullopt;
    units.resize(static_cast<std::size_t>(count));
    MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, input.data(), length, units.data(), count);
  } else {
    units.resize(input.size() / 2);
    std::memcpy(units.data(), input.data(), 2 * units.size());
  }
  const UINT page = WindowsCodePage(to);
  if (page == 0) {
    return std::string(reinterpret_cast<const char*>(units.data()), 2 * units.size());
  }
  const int length = static_cast<int>(units.size());
  BOOL usedDefault = FALSE;
  // UTF-8 takes no default-character query, only the strict flag.
  const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL* used = page == CP_UTF8 ? nullptr : &usedDefault;
  const int count =
      WideCharToMultiByte(page, flags, units.data(), length, nullptr, 0, nullptr, used);
  if ((count <= 0 && !units.empty()) || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(page, flags, units.data(), length, out.data(), count, nullptr, used);
  if (usedDefault) return std::nullopt;
  return out;
}
#else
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
#endif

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
