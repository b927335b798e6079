#include "text/escape.hpp"

#include "text/codepage.hpp"

namespace xhs {

namespace {

constexpr char kRightQuoteLead = '\xA1';  // ’ in code page 936: A1 AF
constexpr char kRightQuoteTrail = '\xAF';

bool IsLead(char byte) { return static_cast<unsigned char>(byte) >= 0x80; }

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

bool IsOctal(char16_t c) { return c >= u'0' && c <= u'7'; }

void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// The replacements that keep the text inside one literal: CR LF pairs become "{$}", a
// carriage return that still opens the text goes, "\u" becomes "%u" so that unescape
// decodes it, and an apostrophe becomes ’. None of them can make or break another's
// match, so one pass over the characters does all four.
Text ProtectForLiteral(std::string_view text) {
  Text out;
  out.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  if (!text.empty() && text[0] == '\r' && (text.size() < 2 || text[1] != '\n')) i = 1;
  while (i < text.size()) {
    const char c = text[i];
    if (IsLead(c)) {
      out.append(text.substr(i, 2));
      i += 2;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.append("{$}");
      i += 2;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
      out.append("%u");
      i += 2;
    } else if (c == '\'') {
      out.push_back(kRightQuoteLead);
      out.push_back(kRightQuoteTrail);
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Undoes the apostrophe and line-break protection: ’ becomes "'" and "{$}" CR LF.
Text Restore(std::string_view text) {
  Text out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsLead(c)) {
      if (c == kRightQuoteLead && i + 1 < text.size() && text[i + 1] == kRightQuoteTrail) {
        out.push_back('\'');
      } else {
        out.append(text.substr(i, 2));
      }
      i += 2;
    } else if (c == '{' && text.substr(i, 3) == "{$}") {
      out.append("\r\n");
      i += 3;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::u16string ReadQuotedLiteral(std::u16string_view body, bool* wellFormed) {
  bool strict = true;
  std::u16string out;
  out.reserve(body.size());
  const size_t n = body.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = body[i];
    if (c != u'\\') {
      // A raw line break or quote would end the literal for an engine; kept as they are.
      if (IsLineTerminator(c) || c == u'\'') strict = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == n) {
      // A lone trailing backslash would escape the closing quote.
      strict = false;
      out.push_back(c);
      break;
    }
    const char16_t e = body[i + 1];
    i += 2;
    switch (e) {
      case u'b': out.push_back(u'\b'); break;
      case u'f': out.push_back(u'\f'); break;
      case u'n': out.push_back(u'\n'); break;
      case u'r': out.push_back(u'\r'); break;
      case u't': out.push_back(u'\t'); break;
      case u'v': out.push_back(u'\v'); break;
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
          out.push_back(u'x');
        } else {
          out.push_back(static_cast<char16_t>(value));
          i += 2;
        }
        break;
      }
      case u'u': {
        long value = HexRun(body, i, 4);
        if (value >= 0) {
          out.push_back(static_cast<char16_t>(value));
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
            AppendCodePoint(out, static_cast<char32_t>(value));
            i = j + 1;
            break;
          }
        }
        strict = false;
        out.push_back(u'u');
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
          out.push_back(static_cast<char16_t>(value));
        } else {
          // \' \" \\ \8 \9 and every other character stand for themselves.
          out.push_back(e);
        }
        break;
    }
  }
  if (wellFormed) *wellFormed = strict;
  return out;
}

std::u16string UnescapeUnits(std::u16string_view units) {
  std::u16string out;
  out.reserve(units.size());
  const size_t n = units.size();
  for (size_t k = 0; k < n; ++k) {
    const char16_t c = units[k];
    if (c == u'%') {
      if (k + 6 <= n && units[k + 1] == u'u') {
        const long value = HexRun(units, k + 2, 4);
        if (value >= 0) {
          out.push_back(static_cast<char16_t>(value));
          k += 5;
          continue;
        }
      }
      const long value = HexRun(units, k + 1, 2);
      if (value >= 0) {
        out.push_back(static_cast<char16_t>(value));
        k += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

Text UnescapeUnicode(std::string_view text) {
  const std::u16string body = Cp936ToUtf16(ProtectForLiteral(text));
  // Where an engine would reject the literal (raw line breaks are common in the rest of a
  // note page), the lenient reading stands in; it agrees with the strict one elsewhere,
  // so an empty answer from the strict reading is also what the lenient one gives.
  const Text answer = Utf16ToCp936(UnescapeUnits(ReadQuotedLiteral(body)));
  return Restore(answer);
}

Text StreamUnicodeToAnsi(const Bytes& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return Utf16ToCp936(units);
}

}  // namespace xhs
