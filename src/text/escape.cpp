#include "text/escape.hpp"

#include <cstring>

#include "text/cp936_tables.hpp"
#include "text/escape_steps.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// A mask of the bytes among sixteen that are high or one of the three.
unsigned SpecialBytes(__m128i v, char a, char b, char c) {
  const __m128i any = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b))),
      _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, any)));
}
#endif

}  // namespace

namespace detail {

size_t FindUnit(const char16_t* p, size_t from, size_t n, char16_t a, char16_t b) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb))));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask)) / 2;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == a || p[i] == b) return i;
  }
  return n;
}

size_t ProtectForLiteral(std::string_view text, char* out) {
  char* o = out;
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && *p == '\r' && (p + 1 == end || p[1] != '\n')) ++p;
  while (p != end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while none needs a replacement; o never runs more than the
    // room's second half ahead, so a whole block fits.
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      const unsigned special = SpecialBytes(v, '\r', '\\', '\'');
      if (special != 0) {
        const int plain = __builtin_ctz(special);
        p += plain;
        o += plain;
        break;
      }
      p += 16;
      o += 16;
    }
    if (p == end) break;
#endif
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
  return static_cast<size_t>(o - out);
}

size_t Restore(char* text, size_t length) {
  char* o = text;
  const char* p = text;
  const char* const end = text + length;
  while (p != end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned special = SpecialBytes(v, '{', '{', '{');
      if (special != 0) {
        // o may be behind p: a whole block written there would overwrite what is unread.
        const int plain = __builtin_ctz(special);
        std::memmove(o, p, static_cast<size_t>(plain));
        p += plain;
        o += plain;
        break;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      p += 16;
      o += 16;
    }
    if (p == end) break;
#endif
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
  return static_cast<size_t>(o - text);
}

size_t ReadLiteral(const char16_t* units, size_t n, char16_t* out, bool* wellFormed) {
  const std::u16string_view body(units, n);
  bool strict = true;
  char16_t* o = out;
  size_t i = 0;
  while (i < n) {
    const char16_t c = body[i];
    if (c != u'\\') {
      // Up to the next escape everything is kept as it is; a raw line break or quote
      // would end the literal for an engine.
      const size_t next = FindUnit(units, i, n, u'\\', u'\\');
      if (wellFormed && strict) {
        for (size_t k = i; k < next; ++k) {
          if (IsLineTerminator(body[k]) || body[k] == u'\'') strict = false;
        }
      }
      if (o != units + i) std::memmove(o, units + i, (next - i) * sizeof(char16_t));
      o += next - i;
      i = next;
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
  return static_cast<size_t>(o - out);
}

size_t Unescape(const char16_t* in, size_t n, char16_t* out) {
  const std::u16string_view units(in, n);
  char16_t* o = out;
  for (size_t k = 0; k < n; ++k) {
    if (units[k] != u'%') {
      // Up to the next "%" everything is kept as it is.
      const size_t next = FindUnit(in, k, n, u'%', u'%');
      if (o != in + k) std::memmove(o, in + k, (next - k) * sizeof(char16_t));
      o += next - k;
      k = next - 1;
      continue;
    }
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
    *o++ = u'%';
  }
  return static_cast<size_t>(o - out);
}

}  // namespace detail

using detail::ReadLiteral;
using detail::Unescape;

std::u16string ReadQuotedLiteral(std::u16string_view body, bool* wellFormed) {
  std::u16string out(body.size(), u'\0');
  out.resize(ReadLiteral(body.data(), body.size(), out.data(), wellFormed));
  return out;
}

std::u16string UnescapeUnits(std::u16string_view units) {
  std::u16string out(units.size(), u'\0');
  out.resize(Unescape(units.data(), units.size(), out.data()));
  return out;
}

Text StreamUnicodeToAnsi(const Bytes& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return NarrowToCp936(units);
}

}  // namespace xhs
