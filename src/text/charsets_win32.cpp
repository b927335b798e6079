#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "text/ascii.hpp"
#include "text/charsets.hpp"
#include "text/codepage.hpp"

namespace xhs {

namespace {

// UTF-16 is no code page the converter takes (1200 and 1201 are for managed code only).
constexpr UINT kUtf16Le = 1200;
constexpr UINT kUtf16Be = 1201;

struct CharsetName {
  std::string_view name;
  UINT codePage;
};

// The names pages declare, and their aliases, with the Windows code page of each.
constexpr std::array<CharsetName, 66> kCharsets{{
    {"utf-8", CP_UTF8},
    {"utf8", CP_UTF8},
    {"gbk", 936},
    {"gb2312", 936},
    {"cp936", 936},
    {"windows-936", 936},
    {"ms936", 936},
    {"x-gbk", 936},
    {"csgb2312", 936},
    {"x-cp20936", 20936},
    {"gb18030", 54936},
    {"big5", 950},
    {"cp950", 950},
    {"csbig5", 950},
    {"x-x-big5", 950},
    {"shift_jis", 932},
    {"shift-jis", 932},
    {"sjis", 932},
    {"x-sjis", 932},
    {"ms_kanji", 932},
    {"csshiftjis", 932},
    {"windows-31j", 932},
    {"cp932", 932},
    {"euc-jp", 20932},
    {"x-euc-jp", 20932},
    {"euc-kr", 949},
    {"ks_c_5601-1987", 949},
    {"cp949", 949},
    {"windows-949", 949},
    {"iso-8859-1", 28591},
    {"latin1", 28591},
    {"iso-8859-2", 28592},
    {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},
    {"iso-8859-9", 28599},
    {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1252", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"cp1250", 1250},
    {"cp1251", 1251},
    {"cp1252", 1252},
    {"windows-874", 874},
    {"koi8-r", 20866},
    {"koi8-u", 21866},
    {"us-ascii", 20127},
    {"ascii", 20127},
    {"x-mac-chinesesimp", 10008},
    {"utf-16le", kUtf16Le},
    {"utf-16", kUtf16Le},
    {"unicode", kUtf16Le},
    {"ucs-2", kUtf16Le},
    {"utf-16be", kUtf16Be},
    {"unicodefffe", kUtf16Be},
    {"ucs-2be", kUtf16Be},
}};

UINT CodePageOf(std::string_view charset) {
  const std::string lower = LowerAsciiText(charset);
  for (const auto& [name, codePage] : kCharsets) {
    if (lower == name) return codePage;
  }
  return 0;
}

std::u16string Utf16Units(const Bytes& bytes, bool bigEndian) {
  // An odd last byte starts no unit: it is cut off, as a character the body ends inside.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const unsigned first = bytes[2 * i];
    const unsigned second = bytes[2 * i + 1];
    units[i] = static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
  }
  if (bytes.size() % 2 == 1) units += u'?';
  return units;
}

// The converter takes int lengths. A body beyond that is cut after a byte below 0x30,
// which no multi-byte sequence of these code pages holds (GB18030's four-byte forms carry
// digits), so that no character is split.
constexpr std::size_t kMaxPiece = INT_MAX / 2;

std::u16string DecodeCodePage(UINT codePage, const Bytes& bytes) {
  std::u16string units;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    std::size_t piece = left;
    if (piece > kMaxPiece) {
      piece = kMaxPiece;
      while (piece > kMaxPiece / 2 && static_cast<unsigned char>(data[piece - 1]) >= 0x30) --piece;
    }
    const int length = static_cast<int>(piece);
    // Flags 0: what the code page does not define becomes the converter's replacement, as
    // the platform's stream component would read it.
    const int count = MultiByteToWideChar(codePage, 0, data, length, nullptr, 0);
    if (count > 0) {
      const std::size_t at = units.size();
      units.resize(at + static_cast<std::size_t>(count));
      MultiByteToWideChar(codePage, 0, data, length, reinterpret_cast<wchar_t*>(units.data() + at),
                          count);
    }
    data += piece;
    left -= piece;
  }
  return units;
}

}  // namespace

std::optional<Text> DecodeCharset(const Bytes& bytes, std::string_view charset) {
  const UINT codePage = CodePageOf(charset);
  if (codePage == 0) return std::nullopt;
  std::u16string units;
  if (codePage == kUtf16Le || codePage == kUtf16Be) {
    units = Utf16Units(bytes, codePage == kUtf16Be);
  } else {
    // A code page this Windows does not have is a name no converter knows.
    CPINFO info;
    if (!GetCPInfo(codePage, &info)) return std::nullopt;
    units = DecodeCodePage(codePage, bytes);
  }
  // A byte-order mark belongs to the encoding, not to the text.
  std::u16string_view text(units);
  if (!text.empty() && text.front() == u'\xFEFF') text.remove_prefix(1);
  // The decoded text, like any text, ends at its first zero character.
  return Utf16ToCp936(text);
}

}  // namespace xhs
