/*
 * Rewrites a pattern in one left-to-right pass, so its line symbols no longer depend on PCRE2's
 * newline setting. The helpers find where a quoted run or a class ends, so a dot, caret or dollar
 * inside is copied, not replaced. Nothing is validated here: an unterminated construct runs to the
 * end of the pattern and is left to PCRE2 to judge.
 */
#include "regex/line_syntax.hpp"

#include <algorithm>
#include <cstddef>

namespace xhs {

namespace {

using std::size_t;

constexpr std::u16string_view kAnyButLineBreak = u"[^\\n\\r\u2028\u2029]";
// The double negation also holds at the very start of the subject, where a positive lookbehind
// would find no character and fail.
constexpr std::u16string_view kLineStart = u"(?<![^\\n\\r\u2028\u2029])";
constexpr std::u16string_view kLineEnd = u"(?![^\\n\\r\u2028\u2029])";

// Index behind "\Q...\E" starting at i, which PCRE2 reads literally.
size_t QuotedEnd(std::u16string_view p, size_t i) {
  const size_t e = p.find(u"\\E", i + 2);
  return e == std::u16string_view::npos ? p.size() : e + 2;
}

// Index behind the character class opening at i, read as PCRE2 reads it: "[]" and "[^]"
// are whole classes, POSIX names like "[:alpha:]" may hold a "]".
size_t ClassEnd(std::u16string_view p, size_t i) {
  const size_t n = p.size();
  size_t j = i + 1;
  if (j < n && p[j] == u'^') ++j;
  while (j < n) {
    const char16_t c = p[j];
    if (c == u'\\') {
      // A trailing backslash takes j past n; the loop then ends and n is returned.
      j = (j + 1 < n && p[j + 1] == u'Q') ? QuotedEnd(p, j) : j + 2;
      continue;
    }
    if (c == u']') return j + 1;
    if (c == u'[' && j + 1 < n && (p[j + 1] == u':' || p[j + 1] == u'.' || p[j + 1] == u'=')) {
      const char16_t terminator = p[j + 1];
      size_t k = j + 2;
      bool posix = false;
      for (; k + 1 < n; ++k) {
        if (p[k] == u'\\' && (p[k + 1] == u']' || p[k + 1] == u'\\')) {
          ++k;
        } else if ((p[k] == u'[' && p[k + 1] == terminator) || p[k] == u']') {
          break;
        } else if (p[k] == terminator && p[k + 1] == u']') {
          posix = true;
          break;
        }
      }
      // In "[[:alpha:]]" k stops at 8, so j becomes 10, the outer "]". Without a POSIX name only
      // the "[" is passed, as a literal.
      j = posix ? k + 2 : j + 1;
      continue;
    }
    ++j;
  }
  return n;
}

}  // namespace

std::u16string SpellOutLineSyntax(std::u16string_view p, bool multiLine) {
  std::u16string out;
  out.reserve(p.size() + 32);
  const size_t n = p.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = p[i];
    size_t next = i + 1;
    if (c == u'\\') {
      // Taking the pair whole keeps "\." literal, while in "\\." the dot is still replaced.
      next = (i + 1 < n && p[i + 1] == u'Q') ? QuotedEnd(p, i) : std::min(n, i + 2);
    } else if (c == u'[') {
      next = ClassEnd(p, i);
    } else if (c == u'(' && i + 2 < n &&
               (p[i + 1] == u'*' || (p[i + 1] == u'?' && p[i + 2] == u'#'))) {
      // A verb or a comment runs to the next ")".
      const size_t close = p.find(u')', i);
      next = close == std::u16string_view::npos ? n : close + 1;
    } else if (c == u'.') {
      out.append(kAnyButLineBreak);
      ++i;
      continue;
    } else if (multiLine && c == u'^') {
      out.append(kLineStart);
      ++i;
      continue;
    } else if (multiLine && c == u'$') {
      out.append(kLineEnd);
      ++i;
      continue;
    }
    out.append(p.substr(i, next - i));
    i = next;
  }
  return out;
}

}  // namespace xhs
