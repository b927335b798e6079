#include <windows.h>

#include <cstring>

#include "text/codepage.hpp"
#include "text/utf8.hpp"

namespace xhs {
namespace {

using Byte = unsigned char;

constexpr UINT kCp936 = 936;

// The converters are asked strictly (undefined input fails the call) and the replacements
// are ours: Windows leaves them undocumented for double-byte code pages, Wine makes others
// than Windows, and this way both builds replace exactly as the Linux one does.
// Pieces stay well below the API's int lengths; a piece that fails is redone character by
// character, so bad bytes cost one short piece each.
constexpr std::size_t kPiece = 4096;

inline bool IsLeadByte(Byte b) {
  return b >= 0x81 && b <= 0xFE;
}
inline bool IsTrailByte(Byte b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

// The bytes of one code page 936 character at p: a lead byte with a byte that may follow
// it is a pair (defined or not); anything else one byte.
std::size_t Cp936CharLength(const Byte* p, std::size_t left) {
  return left >= 2 && IsLeadByte(p[0]) && IsTrailByte(p[1]) ? 2 : 1;
}

// Appends the units of bytes; false, with nothing appended, when any sequence is undefined.
bool WidenStrictly(UINT codePage, std::string_view bytes, std::u16string& out) {
  if (bytes.empty()) return true;
  const int length = static_cast<int>(bytes.size());
  const int units =
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (units <= 0) return false;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(units));
  auto* target = reinterpret_cast<wchar_t*>(out.data() + at);
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, target, units) !=
      units) {
    out.resize(at);
    return false;
  }
  return true;
}

// Appends the code page 936 bytes of units; false, with nothing appended, when code page
// 936 lacks any of them. A character is written only as bytes that read back as it: no best
// fit, and none of the one-way mappings (U+F8F5 to the byte FF, which reads as undefined).
bool NarrowStrictly(std::u16string_view units, std::string& out) {
  if (units.empty()) return true;
  const auto* source = reinterpret_cast<const wchar_t*>(units.data());
  const int length = static_cast<int>(units.size());
  BOOL usedDefault = FALSE;
  const int bytes = WideCharToMultiByte(kCp936, WC_NO_BEST_FIT_CHARS, source, length, nullptr, 0,
                                        nullptr, &usedDefault);
  if (bytes <= 0 || usedDefault) return false;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(bytes));
  std::u16string readBack;
  if (WideCharToMultiByte(kCp936, WC_NO_BEST_FIT_CHARS, source, length, out.data() + at, bytes,
                          nullptr, &usedDefault) != bytes ||
      usedDefault || !WidenStrictly(kCp936, std::string_view(out).substr(at), readBack) ||
      readBack != units) {
    out.resize(at);
    return false;
  }
  return true;
}

using SequenceLength = std::size_t (*)(const Byte*, std::size_t, bool*);

std::size_t Cp936Sequence(const Byte* p, std::size_t left, bool* complete) {
  *complete = true;  // whether it is defined, only the converter knows
  return Cp936CharLength(p, left);
}

// Decodes bytes; each sequence the converter rejects becomes one "?".
std::u16string Widen(UINT codePage, std::string_view bytes, SequenceLength sequence) {
  std::u16string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const Byte*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A piece ends between sequences, as the per-sequence walk would cut them.
    std::size_t end = i;
    bool complete = true;
    while (end < bytes.size() && end - i < kPiece) {
      end += sequence(p + end, bytes.size() - end, &complete);
    }
    if (!WidenStrictly(codePage, bytes.substr(i, end - i), out)) {
      while (i < end) {
        const std::size_t length = sequence(p + i, end - i, &complete);
        if (!complete || !WidenStrictly(codePage, bytes.substr(i, length), out)) out += u'?';
        i += length;
      }
    }
    i = end;
  }
  return out;
}

inline bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Units to code page 936; what it lacks becomes one "?" per character (a surrogate pair
// is one character, a lone half one too).
Text Narrow(std::u16string_view units) {
  Text out;
  out.reserve(units.size());
  std::size_t i = 0;
  while (i < units.size()) {
    std::size_t end = std::min(units.size(), i + kPiece);
    if (end < units.size() && IsHighSurrogate(units[end - 1])) ++end;
    if (!NarrowStrictly(units.substr(i, end - i), out)) {
      while (i < end) {
        const bool pair = IsHighSurrogate(units[i]) && i + 1 < end && IsLowSurrogate(units[i + 1]);
        const std::size_t length = pair ? 2 : 1;
        const bool surrogate = units[i] >= 0xD800 && units[i] <= 0xDFFF;
        if (surrogate || !NarrowStrictly(units.substr(i, length), out)) out += '?';
        i += length;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace

Bytes AnsiToUnicode(std::string_view text, bool dropTerminator) {
  // The text ends at its first zero byte, as the converter's input of length -1 would.
  text = text.substr(0, text.find('\0'));
  Bytes out;
  if (text.empty()) return out;
  const std::u16string units = Widen(kCp936, text, Cp936Sequence);
  out.resize(2 * units.size() + (dropTerminator ? 0 : 2));
  for (std::size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return out;
}

Text UnicodeToAnsi(const Bytes& buffer) {
  std::u16string units(buffer.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
  }
  return Narrow(std::u16string_view(units).substr(0, units.find(u'\0')));
}

std::u16string Cp936ToUtf16(std::string_view text) {
  return Widen(kCp936, text, Cp936Sequence);
}

Text Utf16ToCp936(std::u16string_view units) {
  return Narrow(units.substr(0, units.find(u'\0')));
}

std::wstring Cp936ToWide(std::string_view text) {
  const std::u16string units = Cp936ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

Text WideToCp936(std::wstring_view text) {
  return Utf16ToCp936(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string Cp936ToUtf8(std::string_view text) {
  const std::u16string units = Widen(kCp936, text, Cp936Sequence);
  std::string out;
  const auto* source = reinterpret_cast<const wchar_t*>(units.data());
  // Whole pieces: a code page 936 character is one unit, never half a pair.
  for (std::size_t i = 0; i < units.size(); i += kPiece) {
    const int length = static_cast<int>(std::min(kPiece, units.size() - i));
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, source + i, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) continue;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, source + i, length, out.data() + at, bytes, nullptr, nullptr);
  }
  return out;
}

Text Utf8ToCp936(std::string_view utf8) {
  return Narrow(Widen(CP_UTF8, utf8, Utf8SequenceLength));
}

}  // namespace xhs
