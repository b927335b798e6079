#include "text/escape.hpp"

#include <algorithm>
#include <cstring>

#include "text/cp936_tables.hpp"

namespace xhs {

namespace {

constexpr char kRightQuoteLead = '\xA1';  // ’ in code page 936: A1 AF
constexpr char kRightQuoteTrail = '\xAF';

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The value of `count` hex digits at `at`, or -1 when they are not all there.
long HexRun(std::u16string_view units, size_t at, size_t count) {
  if (at + count > units.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < count; ++i) {
    const int digit = HexValue(units[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool IsLineTerminator(char16_t c) {
  return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029';
}

bool IsOctal(char16_t c) {
  return c >= u'0' && c <= u'7';
}

char16_t* AppendCodePoint(char16_t* o, char32_t cp) {
  if (cp < 0x10000) {
    *o++ = static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return o;
}

// The replacements that keep the text inside one literal: CR LF pairs become "{$}", a
// carriage return that still opens the text goes, "\u" becomes "%u" so that unescape
// decodes it, and an apostrophe becomes ’. None of them can make or break another's
// match, so one pass over the characters does all four.
Text ProtectForLiteral(std::string_view text) {
  // Each byte grows to two at most (an apostrophe); the others keep or lose length.
  Text out(2 * text.size(), '\0');
  char* o = out.data();
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && *p == '\r' && (p + 1 == end || p[1] != '\n')) ++p;
  while (p != end) {
    const char c = *p;
    if (IsHighByte(c)) {
      *o++ = *p++;
      if (p != end) *o++ = *p++;
    } else if (c == '\r' && p + 1 != end && p[1] == '\n') {
      std::memcpy(o, "{$}", 3);
      o += 3;
      p += 2;
    } else if (c == '\\' && p + 1 != end && p[1] == 'u') {
      *o++ = '%';
      *o++ = 'u';
      p += 2;
    } else if (c == '\'') {
      *o++ = kRightQuoteLead;
      *o++ = kRightQuoteTrail;
      ++p;
    } else {
      *o++ = c;
      ++p;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// Undoes the apostrophe and line-break protection: ’ becomes "'" and "{$}" CR LF.
Text Restore(std::string_view text) {
  Text out(text.size(), '\0');
  char* o = out.data();
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char c = *p;
    if (IsHighByte(c)) {
      if (c == kRightQuoteLead && p + 1 != end && p[1] == kRightQuoteTrail) {
        *o++ = '\'';
        p += 2;
      } else {
        *o++ = *p++;
        if (p != end) *o++ = *p++;
      }
    } else if (c == '{' && end - p >= 3 && p[1] == '$' && p[2] == '}') {
      *o++ = '\r';
      *o++ = '\n';
      p += 3;
    } else {
      *o++ = c;
      ++p;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

}  // namespace

std::u16string ReadQuotedLiteral(std::u16string_view body, bool* wellFormed) {
  bool strict = true;
  // No escape is shorter than what it stands for.
  std::u16string out(body.size(), u'\0');
  char16_t* o = out.data();
  const size_t n = body.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = body[i];
    if (c != u'\\') {
      // A raw line break or quote would end the literal for an engine; kept as they are.
      if (IsLineTerminator(c) || c == u'\'') strict = false;
      *o++ = c;
      ++i;
      continue;
    }
    if (i + 1 == n) {
      // A lone trailing backslash would escape the closing quote.
      strict = false;
      *o++ = c;
      break;
    }
    const char16_t e = body[i + 1];
    i += 2;
    switch (e) {
      case u'b':
        *o++ = u'\b';
        break;
      case u'f':
        *o++ = u'\f';
        break;
      case u'n':
        *o++ = u'\n';
        break;
      case u'r':
        *o++ = u'\r';
        break;
      case u't':
        *o++ = u'\t';
        break;
      case u'v':
        *o++ = u'\v';
        break;
      case u'\r':
        // A line continuation; CR LF counts as one line terminator.
        if (i < n && body[i] == u'\n') ++i;
        break;
      case u'\n':
      case u'\u2028':
      case u'\u2029':
        break;
      case u'x': {
        const long value = HexRun(body, i, 2);
        if (value < 0) {
          strict = false;
          *o++ = u'x';
        } else {
          *o++ = static_cast<char16_t>(value);
          i += 2;
        }
        break;
      }
      case u'u': {
        long value = HexRun(body, i, 4);
        if (value >= 0) {
          *o++ = static_cast<char16_t>(value);
          i += 4;
          break;
        }
        // \u{...}: any number of hex digits up to U+10FFFF.
        if (i < n && body[i] == u'{') {
          size_t j = i + 1;
          value = 0;
          while (j < n && HexValue(body[j]) >= 0 && value <= 0x10FFFF) {
            value = value * 16 + HexValue(body[j]);
            ++j;
          }
          if (j > i + 1 && j < n && body[j] == u'}' && value <= 0x10FFFF) {
            o = AppendCodePoint(o, static_cast<char32_t>(value));
            i = j + 1;
            break;
          }
        }
        strict = false;
        *o++ = u'u';
        break;
      }
      default:
        if (IsOctal(e)) {
          // Legacy octal: up to three digits from \0-\3, up to two from \4-\7.
          unsigned value = e - u'0';
          const size_t maxDigits = value <= 3 ? 2 : 1;
          for (size_t k = 0; k < maxDigits && i < n && IsOctal(body[i]); ++k, ++i) {
            value = value * 8 + (body[i] - u'0');
          }
          *o++ = static_cast<char16_t>(value);
        } else {
          // \' \" \\ \8 \9 and every other character stand for themselves.
          *o++ = e;
        }
        break;
    }
  }
  if (wellFormed) *wellFormed = strict;
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::u16string UnescapeUnits(std::u16string_view units) {
  std::u16string out(units.size(), u'\0');
  char16_t* o = out.data();
  const size_t n = units.size();
  for (size_t k = 0; k < n; ++k) {
    const char16_t c = units[k];
    if (c == u'%') {
      if (k + 6 <= n && units[k + 1] == u'u') {
        const long value = HexRun(units, k + 2, 4);
        if (value >= 0) {
          *o++ = static_cast<char16_t>(value);
          k += 5;
          continue;
        }
      }
      const long value = HexRun(units, k + 1, 2);
      if (value >= 0) {
        *o++ = static_cast<char16_t>(value);
        k += 2;
        continue;
      }
    }
    *o++ = c;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

namespace {

// The whole decoding of one text; zeroEnded tells whether a zero character ended it.
Text Decode(std::string_view text, bool* zeroEnded = nullptr) {
  const std::u16string body = WidenCp936(ProtectForLiteral(text));
  // Where an engine would reject the literal (raw line breaks are common in the rest of a
  // note page), the lenient reading stands in; it agrees with the strict one elsewhere,
  // so an empty answer from the strict reading is also what the lenient one gives.
  const std::u16string units = UnescapeUnits(ReadQuotedLiteral(body));
  if (zeroEnded) *zeroEnded = units.find(u'\0') != std::u16string::npos;
  return Restore(NarrowToCp936(units));
}

// Printable ASCII that every step copies as one unit of its own and that starts no
// escape, pair, placeholder or percent sequence.
bool IsInert(char c) {
  return c >= 0x20 && c <= 0x7E && c != '\\' && c != '%' && c != '{' && c != '$' && c != '}' &&
         c != '\'';
}

// After this many inert bytes nothing before them reaches across: the longest escape
// (\xHH, \377) making a "%" that takes five more units, or a pair whose trail is the
// first of them. Hex digits right after a "{" do not count: \u{...} takes any number
// of leading zeros.
constexpr std::size_t kInertRun = 16;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first cut at or after from where the kInertRun bytes before it and the byte at it
// are inert; text.size() when there is none. The scan starts at start, the last cut, where
// nothing is open.
std::size_t NextCut(std::string_view text, std::size_t start, std::size_t from) {
  std::size_t run = 0;
  bool inBraces = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsInert(c)) {
      run = 0;
      inBraces = c == '{';
      continue;
    }
    if (inBraces) {
      if (IsHexDigit(c)) continue;
      inBraces = false;
      continue;
    }
    if (i >= from && run >= kInertRun) return i;
    ++run;
  }
  return text.size();
}

}  // namespace

Text UnescapeUnicode(std::string_view text) {
  return Decode(text);
}

void UnescapeUnicodeInPieces(std::string_view text, std::size_t pieceBytes,
                             const std::function<bool(std::string_view)>& sink) {
  std::size_t start = 0;
  do {
    const std::size_t end = NextCut(text, start, start + std::max<std::size_t>(pieceBytes, 1));
    bool zeroEnded = false;
    const Text piece = Decode(text.substr(start, end - start), &zeroEnded);
    if (!sink(piece) || zeroEnded) return;
    start = end;
  } while (start < text.size());
}

Text StreamUnicodeToAnsi(const Bytes& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return NarrowToCp936(units);
}

}  // namespace xhs
