// Search and the match texts with the program's two patterns over arbitrary subjects; the
// first byte picks the pattern and the options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "regex/regex_object.hpp"
#include "text/codepage.hpp"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The ASCII reading of [-\w], the class the charset group of the second pattern is made of.
bool IsWordOrDash(char c) {
  return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  // A Text holds no zero byte.
  std::string_view subject(reinterpret_cast<const char*>(data + 1), size - 1);
  subject = subject.substr(0, subject.find('\0'));
  // Bit 0 clear picks the picture pattern, and the next three bits are the options: a first byte
  // of 5 gives the meta pattern, ignoring case, with multiLine on and global off.
  const bool picture = (control & 1) == 0;
  const bool matchCase = control & 2;
  const bool multiLine = control & 4;
  const bool global = control & 8;

  xhs::RegexObject regex;
  const bool searched =
      regex.Search(picture ? "urlDefault.*?jpg_3" : "<meta.+?charset=[^\\w]?([-\\w]+)", subject,
                   {.matchCase = matchCase, .multiLine = multiLine, .global = global});
  const int count = regex.MatchCount();
  Check(count >= 0);
  // A search that reports false must leave no match behind, so the checks below have nothing to
  // look at.
  if (!searched) {
    Check(count == 0 && regex.MatchText(1).empty());
    return 0;
  }
  if (!global) Check(count <= 1);
  // Only the meta pattern has a capture group, and even that counts as 0 while there is no match.
  Check(regex.SubMatchCount() == (count > 0 ? (picture ? 0 : 1) : 0));
  // Matches are numbered from 1, so 0 and count + 1 are the nearest numbers outside the range.
  Check(regex.MatchText(0).empty() && regex.MatchText(count + 1).empty());

  // What the search saw: the subject through the code page 936 conversions.
  const xhs::Text seen = xhs::Utf16ToCp936(xhs::Cp936ToUtf16(subject));
  for (int i = 1; i <= count; ++i) {
    int position = 0;
    // The match number starts at 1, but position counts from 0: it serves below as a byte offset
    // into seen.
    const xhs::Text match = regex.MatchText(i, &position);
    Check(match.find('\0') == xhs::Text::npos);
    // "." crosses no line break; only [^\w] may take one.
    xhs::Text folded = match;
    for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    // The offset before which no line break may stand. Folding keeps the length, so an offset
    // found in folded fits match too. In "<META charset=\nutf-8" it is 6 and the break at 14 is
    // allowed; a picture match may hold none at all.
    const size_t dots = picture ? match.size() : folded.rfind("charset=");
    Check(dots != xhs::Text::npos);
    // With no line break the result is npos, which is larger than every offset and passes.
    Check(match.find_first_of("\r\n") >= dots);
    const std::string_view head = picture ? "urldefault" : "<meta";
    Check(match.size() >= head.size() &&
          EqualIgnoringAsciiCase(match.substr(0, head.size()), head));
    if (picture) {
      // "urlDefault" has 10 bytes and "jpg_3" has 5, and ".*?" may take nothing, so 15 is the
      // shortest match.
      Check(match.size() >= 15 && EqualIgnoringAsciiCase(match.substr(match.size() - 5), "jpg_3"));
    } else {
      const xhs::Text group = regex.SubMatchText(i, 1);
      Check(!group.empty() && regex.SubMatchText(i, 2).empty());
      for (const char c : group) Check(IsWordOrDash(c));
      // The group closes the pattern, so the match has to end with the very bytes of the group.
      Check(match.size() >= group.size() &&
            match.compare(match.size() - group.size(), group.size(), group) == 0);
    }
    // The position may be lost (a start inside a two-byte character), never wrong.
    Check(position == -2 ||
          (position >= 0 && static_cast<size_t>(position) + match.size() <= seen.size() &&
           (matchCase ? seen.compare(position, match.size(), match) == 0
                      : EqualIgnoringAsciiCase(
                            std::string_view(seen).substr(position, match.size()), match))));
  }
  // "$&" puts each match back as it was. The result is compared with seen, not subject, because
  // the conversions may already have changed malformed bytes.
  Check(regex.ReplaceMatches("$&") == seen);
  Check(regex.ReplaceMatches("").size() <= seen.size());
  return 0;
}
