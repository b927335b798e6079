#include "regex/regex_lines.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>

namespace xhs::detail {

namespace {

bool IsAsciiLetter(char c) {
  const char lower = static_cast<char>(c | 0x20);
  return lower >= 'a' && lower <= 'z';
}

}  // namespace

// A pattern whose every match stays inside one line, and whose assertions look no further
// than the character beside them (where a line terminator and the subject's edge read
// alike), finds on each line alone what it finds on the whole subject. If every match
// also holds the same few ASCII characters in a row, only the lines whose bytes hold them
// need to be widened and searched. This is that run (in lower case when caseless), or
// empty when the pattern is not such a one; anything unusual in it leaves it empty.
std::string LineLiteral(std::u16string_view p, bool multiLine, bool caseless) {
  auto isAsciiAlnum = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  };
  auto isPrintable = [](char16_t c) { return c >= 0x20 && c <= 0x7E; };
  // An ASCII unit comes from its own byte only, "?" also from what code page 936 lacks;
  // caseless, k and s also match the Kelvin sign and the long s.
  auto inRun = [&](char16_t c) {
    if (!isPrintable(c) || c == u'?') return false;
    const char16_t lower = c | 0x20;
    return !(caseless && (lower == u'k' || lower == u's'));
  };
  auto isQuantifier = [](char16_t c) { return c == u'*' || c == u'+' || c == u'?' || c == u'{'; };
  // "{m}", "{m,}" or "{m,n}" at i: its length, else 0.
  auto braceQuantifier = [&](size_t i) -> size_t {
    size_t j = i + 1;
    const size_t digits = j;
    while (j < p.size() && p[j] >= u'0' && p[j] <= u'9') ++j;
    if (j == digits || j == p.size()) return 0;
    if (p[j] == u',') {
      ++j;
      while (j < p.size() && p[j] >= u'0' && p[j] <= u'9') ++j;
    }
    return j < p.size() && p[j] == u'}' ? j + 1 - i : 0;
  };
  std::string run, best;
  int depth = 0;
  const size_t n = p.size();
  size_t i = 0;
  auto endRun = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  while (i < n) {
    const char16_t c = p[i];
    // The literal character at i and what it spans, if it is one.
    char16_t literal = 0;
    size_t span = 1;
    if (c == u'\\') {
      if (i + 1 == n) return {};
      const char16_t e = p[i + 1];
      span = 2;
      if (e == u'd' || e == u'w' || e == u'b' || e == u'B') {
        endRun();
      } else if (isPrintable(e) && !isAsciiAlnum(e)) {
        literal = e;
      } else {
        return {};
      }
    } else if (c == u'[') {
      // Classes of printable ASCII only, never negated.
      size_t j = i + 1;
      if (j < n && p[j] == u'^') return {};
      while (j < n && p[j] != u']') {
        if (p[j] == u'\\') {
          if (j + 1 == n) return {};
          const char16_t e = p[j + 1];
          if (!(e == u'd' || e == u'w' || (isPrintable(e) && !isAsciiAlnum(e)))) return {};
          j += 2;
        } else if (!isPrintable(p[j]) || p[j] == u'[') {
          return {};
        } else {
          ++j;
        }
      }
      if (j == n) return {};
      span = j + 1 - i;
      endRun();
    } else if (c == u'(') {
      // A verb such as (*COMMIT) can end the search of the whole subject at one line.
      if (i + 1 < n && p[i + 1] == u'*') return {};
      if (i + 1 < n && p[i + 1] == u'?') {
        if (i + 2 >= n || p[i + 2] != u':') return {};
        span = 3;
      }
      ++depth;
      endRun();
    } else if (c == u')') {
      --depth;
      endRun();
    } else if (c == u'|') {
      // An alternative at the top takes away whatever run the other holds.
      if (depth == 0) return {};
      endRun();
    } else if (c == u'^' || c == u'$') {
      if (!multiLine) return {};
      endRun();
    } else if (c == u'.') {
      endRun();
    } else if (isQuantifier(c)) {
      if (c == u'{') {
        span = braceQuantifier(i);
        if (span == 0) return {};
      }
      endRun();
    } else if (c < 0x20 || c == 0x7F || c == u'\u2028' || c == u'\u2029' ||
               (c >= 0xD800 && c <= 0xDFFF)) {
      return {};
    } else {
      literal = c;
    }
    if (literal != 0) {
      // A literal repeated or made optional is no part of the run.
      const bool quantified = i + span < n && isQuantifier(p[i + span]);
      if (depth == 0 && !quantified && inRun(literal)) {
        const char byte = static_cast<char>(literal);
        run.push_back(caseless && IsAsciiLetter(byte) ? static_cast<char>(byte | 0x20) : byte);
      } else {
        endRun();
      }
    }
    i += span;
  }
  endRun();
  // A short run would leave most lines to search anyway.
  return best.size() >= 3 ? best : std::string();
}

// Where the ASCII run first stands in bytes at or after from; caseless, the run is in
// lower case. npos when nowhere.
size_t FindRun(std::string_view bytes, size_t from, std::string_view run, bool caseless) {
  const size_t n = bytes.size();
  const size_t m = run.size();
  if (m == 0 || n < m) return std::string_view::npos;
  auto matchesAt = [&](size_t at) {
    for (size_t k = 0; k < m; ++k) {
      const char b = bytes[at + k];
      if ((caseless && IsAsciiLetter(run[k]) ? static_cast<char>(b | 0x20) : b) != run[k]) {
        return false;
      }
    }
    return true;
  };
  size_t i = from;
#if defined(__SSE2__)
  // The first two bytes of the run, sixteen places at a time; a letter compares with its
  // case bit set, which only its two cases give.
  auto folding = [&](size_t k) { return caseless && IsAsciiLetter(run[k]); };
  const __m128i fold0 = _mm_set1_epi8(static_cast<char>(folding(0) ? 0x20 : 0));
  const __m128i fold1 = _mm_set1_epi8(static_cast<char>(folding(1) ? 0x20 : 0));
  const __m128i first = _mm_set1_epi8(run[0]);
  const __m128i second = _mm_set1_epi8(run[1]);
  while (i + 16 + m <= n) {
    const auto* at = reinterpret_cast<const __m128i*>(bytes.data() + i);
    const __m128i a = _mm_or_si128(_mm_loadu_si128(at), fold0);
    const __m128i b = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i + 1)), fold1);
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
    while (mask != 0) {
      const size_t at16 = i + static_cast<size_t>(__builtin_ctz(mask));
      if (matchesAt(at16)) return at16;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i + m <= n; ++i) {
    if (matchesAt(i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace xhs::detail
