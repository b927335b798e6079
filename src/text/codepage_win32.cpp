#include <windows.h>

#include <climits>
#include <cstring>

#include "text/codepage.hpp"

namespace xhs {
namespace {

constexpr UINT kCp936 = 936;

// Lengths beyond what the API takes are converted in pieces that end between characters.
constexpr std::size_t kMaxPiece = INT_MAX / 4;

// The whole input, the undefined byte sequences replaced by the converter's default (flags
// 0, as the conversions of the Windows program are made).
std::wstring Widen(UINT codePage, std::string_view bytes) {
  std::wstring out;
  while (!bytes.empty()) {
    std::size_t piece = bytes.size();
    if (piece > kMaxPiece) {
      piece = kMaxPiece;
      // Never split a two-byte character: step back over a run of bytes >= 0x80 by pairs.
      std::size_t run = 0;
      while (run < piece && static_cast<unsigned char>(bytes[piece - 1 - run]) >= 0x80) ++run;
      if (run % 2 == 1 && codePage == kCp936) --piece;
    }
    const int inLength = static_cast<int>(piece);
    const int units = MultiByteToWideChar(codePage, 0, bytes.data(), inLength, nullptr, 0);
    if (units <= 0) break;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(units));
    MultiByteToWideChar(codePage, 0, bytes.data(), inLength, out.data() + at, units);
    bytes.remove_prefix(piece);
  }
  return out;
}

// Units to code page 936; flags as given, no default character named.
std::string Narrow(UINT codePage, DWORD flags, std::wstring_view units) {
  std::string out;
  while (!units.empty()) {
    std::size_t piece = std::min(units.size(), kMaxPiece);
    // A surrogate pair stays together.
    if (piece < units.size() && units[piece - 1] >= 0xD800 && units[piece - 1] <= 0xDBFF) --piece;
    const int inLength = static_cast<int>(piece);
    const int bytes =
        WideCharToMultiByte(codePage, flags, units.data(), inLength, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) break;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    WideCharToMultiByte(codePage, flags, units.data(), inLength, out.data() + at, bytes, nullptr,
                        nullptr);
    units.remove_prefix(piece);
  }
  return out;
}

std::wstring_view UpToZero(std::wstring_view units) {
  return units.substr(0, units.find(L'\0'));
}

}  // namespace

Bytes AnsiToUnicode(std::string_view text, bool dropTerminator) {
  text = text.substr(0, text.find('\0'));
  Bytes out;
  if (text.empty()) return out;
  const std::wstring units = Widen(kCp936, text);
  if (units.empty()) return out;
  out.resize(2 * units.size() + (dropTerminator ? 0 : 2));
  std::memcpy(out.data(), units.data(), 2 * units.size());
  if (dropTerminator) {
    // The converter may have made a zero unit of its own; the buffer ends before it.
    const std::size_t zero = units.find(L'\0');
    if (zero != std::wstring::npos) out.resize(2 * zero);
  }
  return out;
}

Text UnicodeToAnsi(const Bytes& buffer) {
  std::wstring units(buffer.size() / 2, L'\0');
  std::memcpy(units.data(), buffer.data(), 2 * units.size());
  // The standard conversion: no flags, so characters code page 936 lacks take the
  // converter's best fit or its default character.
  Text out = Narrow(kCp936, 0, UpToZero(units));
  return out.substr(0, out.find('\0'));
}

std::u16string Cp936ToUtf16(std::string_view text) {
  const std::wstring units = Widen(kCp936, text);
  return std::u16string(units.begin(), units.end());
}

Text Utf16ToCp936(std::u16string_view units) {
  const std::wstring wide(units.begin(), units.end());
  // No best fit: a character code page 936 lacks is "?" here, as in the tables built from
  // the other direction.
  return Narrow(kCp936, WC_NO_BEST_FIT_CHARS, UpToZero(wide));
}

std::string Cp936ToUtf8(std::string_view text) {
  return Narrow(CP_UTF8, 0, Widen(kCp936, text));
}

Text Utf8ToCp936(std::string_view utf8) {
  return Narrow(kCp936, WC_NO_BEST_FIT_CHARS, Widen(CP_UTF8, utf8));
}

}  // namespace xhs
