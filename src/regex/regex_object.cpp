#include "regex/regex_object.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/large_buffer.hpp"
#include "regex/compiled_pattern.hpp"
#include "regex/line_syntax.hpp"
#include "regex/regex_lines.hpp"
#include "text/cp936_tables.hpp"
#include "text/text_search.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

using detail::CompiledPattern;
using detail::Units;

// Offsets kept for all matches together (8 bytes each): many groups times many matches
// fails the search rather than the memory.
constexpr size_t kMaxOffsets = size_t{1} << 24;

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Widens the subject; a subject the search owns gives its memory back while it is
// widened, a piece at a time, so a page is not held as bytes and as units at once.
size_t WidenSubject(std::string_view subject, char16_t* units, Text* owned) {
  constexpr size_t kPiece = size_t{256} << 10;
  if (!owned || subject.size() < 2 * kPiece) return WidenCp936(subject, units);
  const uintptr_t pageSize = MemoryPageSize();
  const auto base = reinterpret_cast<uintptr_t>(subject.data());
  // The first bytes stay: an allocator keeps its own records at the start of a block.
  uintptr_t released = (base + 64 + pageSize - 1) & ~(pageSize - 1);
  size_t written = 0;
  size_t start = 0;
  while (start < subject.size()) {
    size_t end = std::min(start + kPiece, subject.size());
    // A byte below 0x40 is never part of a pair, so a piece may end behind it.
    while (end < subject.size() && static_cast<unsigned char>(subject[end - 1]) >= 0x40) ++end;
    written += WidenCp936(subject.substr(start, end - start), units + written);
    const uintptr_t done = (base + end) & ~(pageSize - 1);
    if (done > released) {
      // Those pages are widened already: the OS may take them back without writing them.
      ReleaseBufferPages(reinterpret_cast<void*>(released), done - released);
      released = done;
    }
    start = end;
  }
  Text().swap(*owned);
  return written;
}

}  // namespace

struct RegexObject::State {
  // The last pattern that compiled; survives the searches that follow.
  std::unique_ptr<CompiledPattern> compiled;
  // Set by every Search, even one whose pattern was rejected: the pattern is kept.
  bool held = false;
  std::u16string pattern;
  // Not zero-filled first: a note page is megabytes.
  mutable std::unique_ptr<char16_t[]> subjectUnits;
  mutable size_t subjectLength = 0;
  // Searched line by line: the subject's bytes, kept for the answers that need the whole
  // subject, and the lines that held a match, widened, in order. Until an answer needs
  // the whole, the offsets count from the start of their match's line.
  struct Line {
    size_t byteStart;
    size_t byteEnd;
    std::u16string units;
  };
  mutable std::optional<Text> subjectBytes;
  mutable std::vector<Line> lines;
  mutable std::vector<uint32_t> matchLine;
  mutable bool lineOffsets = false;
  // True when the last Search produced a match collection.
  bool executed = false;
  LetterCase letters = LetterCase::kExact;
  bool global = true;
  uint32_t groupCount = 0;
  // Per match, 2 * (groupCount + 1) unit offsets; PCRE2_UNSET for a group that took no part.
  mutable std::vector<PCRE2_SIZE> offsets;
  // The subject converted back, made on the first request for a position.
  mutable std::optional<Text> subjectText;

  // Makes the offsets count from the start of the subject.
  void CountFromSubjectStart() const {
    if (!lineOffsets) return;
    const std::string_view bytes = *subjectBytes;
    const size_t width = 2 * (groupCount + 1);
    std::vector<size_t> lineStart(lines.size());
    size_t counted = 0;
    size_t units = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      units += Cp936UnitCount(bytes.substr(counted, lines[i].byteStart - counted));
      lineStart[i] = units;
      units += lines[i].units.size();
      counted = lines[i].byteEnd;
    }
    for (size_t k = 0; k < offsets.size(); ++k) {
      if (offsets[k] != PCRE2_UNSET) offsets[k] += lineStart[matchLine[k / width]];
    }
    lineOffsets = false;
    std::vector<Line>().swap(lines);
    std::vector<uint32_t>().swap(matchLine);
  }
  std::u16string_view Subject() const {
    CountFromSubjectStart();
    if (subjectBytes) {
      subjectUnits = std::make_unique_for_overwrite<char16_t[]>(subjectBytes->size() + 1);
      subjectLength = WidenCp936(*subjectBytes, subjectUnits.get());
      subjectBytes.reset();
    }
    return {subjectUnits.get(), subjectLength};
  }
  size_t MatchCount() const { return executed ? offsets.size() / (2 * (groupCount + 1)) : 0; }
  const PCRE2_SIZE* Match(size_t index) const { return &offsets[index * 2 * (groupCount + 1)]; }
  // Where a match starts in the subject.
  PCRE2_SIZE Start(size_t index) const {
    CountFromSubjectStart();
    return Match(index)[0];
  }
  // The text of a match (group 0) or of one of its groups.
  Text Slice(size_t index, uint32_t group) const {
    const PCRE2_SIZE* m = Match(index);
    const PCRE2_SIZE begin = m[2 * group];
    const PCRE2_SIZE end = m[2 * group + 1];
    if (begin == PCRE2_UNSET || end == PCRE2_UNSET || end <= begin) return {};
    // A match and its groups lie inside its line.
    const std::u16string_view units =
        lineOffsets ? std::u16string_view(lines[matchLine[index]].units) : Subject();
    return NarrowToCp936(units.substr(begin, end - begin));
  }
  // The match's 0-based unit offset serves as the 1-based byte start, as the component's
  // callers computed it, so an equal text one byte earlier can win.
  int PositionOf(const Text& found, PCRE2_SIZE firstIndex) const {
    if (!subjectText) subjectText = NarrowToCp936(Subject());
    return static_cast<int>(
        FindText(*subjectText, found, static_cast<xhs::Position>(firstIndex), letters) - 1);
  }
};

RegexObject::RegexObject() : state_(std::make_unique<State>()) {}
RegexObject::~RegexObject() = default;

bool RegexObject::Search(std::string_view pattern, std::string_view subject, RegexOptions options) {
  return SearchCatching(pattern, subject, nullptr, options);
}

bool RegexObject::SearchTaking(std::string_view pattern, Text&& subject, RegexOptions options) {
  Text owned = std::move(subject);
  return SearchCatching(pattern, owned, &owned, options);
}

bool RegexObject::SearchCatching(std::string_view pattern, std::string_view subject, Text* owned,
                                 const RegexOptions& options) {
  try {
    return SearchOrThrow(pattern, subject, owned, options);
  } catch (const std::bad_alloc&) {
    // A subject or a match list too large to hold is a search that failed; the pattern
    // stays, as after any failed search.
    State& s = *state_;
    s.executed = false;
    s.subjectUnits.reset();
    s.subjectLength = 0;
    s.subjectBytes.reset();
    std::vector<State::Line>().swap(s.lines);
    std::vector<uint32_t>().swap(s.matchLine);
    s.lineOffsets = false;
    s.subjectText.reset();
    std::vector<PCRE2_SIZE>().swap(s.offsets);
    return false;
  }
}

bool RegexObject::SearchOrThrow(std::string_view pattern, std::string_view subject, Text* owned,
                                const RegexOptions& options) {
  State& s = *state_;
  std::unique_ptr<CompiledPattern> kept = std::move(s.compiled);
  s = State{};
  s.held = true;
  s.letters = options.matchCase ? LetterCase::kExact : LetterCase::kIgnore;
  s.global = options.global;
  s.pattern = WidenCp936(options.quotePlaceholder
                             ? ReplaceText(pattern, texts::kQuotePlaceholder.cp936, "\"")
                             : Text(pattern));
  uint32_t compileOptions = detail::kBaseOptions;
  if (s.letters == LetterCase::kIgnore) compileOptions |= PCRE2_CASELESS;
  std::u16string source = SpellOutLineSyntax(s.pattern, options.multiLine);
  if (!kept || kept->options != compileOptions || kept->source != source) {
    kept = detail::Compile(std::move(source), compileOptions);
    if (kept) {
      kept->caseless = s.letters == LetterCase::kIgnore;
      kept->lineLiteral = detail::LineLiteral(s.pattern, options.multiLine, kept->caseless);
    }
  }
  const bool byLines = kept && !kept->lineLiteral.empty();
  if (byLines) {
    s.subjectBytes = owned ? std::move(*owned) : Text(subject);
  } else {
    s.subjectUnits = std::make_unique_for_overwrite<char16_t[]>(subject.size() + 1);
    s.subjectLength = WidenSubject(subject, s.subjectUnits.get(), owned);
  }
  if (!kept) return false;
  s.compiled = std::move(kept);
  pcre2_code* const code = s.compiled->code.get();
  pcre2_match_data* const matchData = s.compiled->matchData.get();
  pcre2_match_context* const matchContext = s.compiled->matchContext.get();
  const uint32_t groupCount = s.compiled->groupCount;

  const size_t width = 2 * (groupCount + 1);
  std::vector<PCRE2_SIZE> offsets;
  bool done = false;
  // Searches units, the subject or one line of it starting at unit base, for the matches
  // after those found; false when the search fails.
  auto searchUnits = [&](std::u16string_view units, PCRE2_SIZE base) {
    const PCRE2_SIZE length = units.size();
    PCRE2_SIZE start = 0;
    // The subject comes from the code page 936 tables, whose units are never surrogates.
    uint32_t matchOptions = PCRE2_NO_UTF_CHECK;
    while (start <= length) {
      int rc =
          pcre2_match(code, Units(units), length, start, matchOptions, matchData, matchContext);
      if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        rc = pcre2_match(code, Units(units), length, start, matchOptions | PCRE2_NO_JIT, matchData,
                         matchContext);
      }
      if (rc == PCRE2_ERROR_NOMATCH) break;
      // A match limit, a heap limit or anything else: the whole search fails, no partial list.
      if (rc < 0) return false;

      if (offsets.size() + width > kMaxOffsets) return false;
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData);
      const uint32_t pairs = pcre2_get_ovector_count(matchData);
      for (size_t i = 0; i < width; ++i) {
        offsets.push_back(i < 2 * pairs && i < 2 * static_cast<size_t>(rc) ? base + ovector[i]
                                                                           : PCRE2_UNSET);
      }
      if (!options.global) {
        done = true;
        break;
      }
      PCRE2_SIZE end = ovector[1];
      if (end <= ovector[0]) {
        // An empty match: step over one character, as ECMAScript does.
        end = std::max(end, ovector[0]);
        if (end >= length) break;
        end += (IsHighSurrogate(units[end]) && end + 1 < length && IsLowSurrogate(units[end + 1]))
                   ? 2
                   : 1;
      }
      start = end;
    }
    return true;
  };

  if (!byLines) {
    if (!searchUnits(s.Subject(), 0)) return false;
  } else {
    // Only the lines whose bytes hold the run: its units are ASCII, which come from their
    // own bytes. A line break byte is never part of a pair, so a line widens alone as it
    // does within the subject.
    const std::string_view bytes = *s.subjectBytes;
    const std::string& run = s.compiled->lineLiteral;
    size_t from = 0;
    while (!done) {
      const size_t found = detail::FindRun(bytes, from, run, s.compiled->caseless);
      if (found == std::string_view::npos) break;
      size_t lineStart = found;
      while (lineStart > from && !detail::IsLineBreakByte(bytes[lineStart - 1])) --lineStart;
      size_t lineEnd = found + run.size();
      while (lineEnd < bytes.size() && !detail::IsLineBreakByte(bytes[lineEnd])) ++lineEnd;
      std::u16string units = WidenCp936(bytes.substr(lineStart, lineEnd - lineStart));
      const size_t matchesBefore = offsets.size() / width;
      if (!searchUnits(units, 0)) return false;
      if (offsets.size() / width > matchesBefore) {
        s.matchLine.resize(offsets.size() / width, static_cast<uint32_t>(s.lines.size()));
        s.lines.push_back({lineStart, lineEnd, std::move(units)});
      }
      from = lineEnd;
    }
    s.lineOffsets = true;
  }

  s.executed = true;
  s.groupCount = groupCount;
  s.offsets = std::move(offsets);
  return true;
}

Text RegexObject::GetPattern() const {
  return state_->held ? NarrowToCp936(state_->pattern) : Text();
}

Text RegexObject::ReplaceMatches(std::string_view replacement) const {
  const State& s = *state_;
  if (!s.executed) return {};
  // A search that ran has its compiled pattern.
  const auto& groupNames = s.compiled->groupNames;
  const std::u16string tmpl = WidenCp936(replacement);
  const std::u16string_view subject = s.Subject();
  const size_t count = s.MatchCount();
  std::u16string out;
  out.reserve(subject.size());
  PCRE2_SIZE copied = 0;
  auto group = [&](const PCRE2_SIZE* m, uint32_t n) -> std::u16string_view {
    if (m[2 * n] == PCRE2_UNSET || m[2 * n + 1] == PCRE2_UNSET || m[2 * n + 1] < m[2 * n]) {
      return {};
    }
    return subject.substr(m[2 * n], m[2 * n + 1] - m[2 * n]);
  };
  auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  for (size_t k = 0; k < count; ++k) {
    const PCRE2_SIZE* m = s.Match(k);
    const PCRE2_SIZE begin = m[0];
    const PCRE2_SIZE end = std::max(m[0], m[1]);
    if (begin < copied) continue;  // cannot happen without \K tricks; keep output ordered
    out.append(subject.substr(copied, begin - copied));
    for (size_t i = 0; i < tmpl.size(); ++i) {
      const char16_t c = tmpl[i];
      if (c != u'$' || i + 1 == tmpl.size()) {
        out.push_back(c);
        continue;
      }
      const char16_t next = tmpl[i + 1];
      if (next == u'$') {
        out.push_back(u'$');
        ++i;
      } else if (next == u'&') {
        out.append(subject.substr(begin, end - begin));
        ++i;
      } else if (next == u'`') {
        out.append(subject.substr(0, begin));
        ++i;
      } else if (next == u'\'') {
        out.append(subject.substr(end));
        ++i;
      } else if (isDigit(next)) {
        // Two digits when they name an existing group, else one digit; else literal.
        uint32_t index = next - u'0';
        size_t digits = 1;
        if (i + 2 < tmpl.size() && isDigit(tmpl[i + 2])) {
          const uint32_t two = index * 10 + (tmpl[i + 2] - u'0');
          if (two >= 1 && two <= s.groupCount) {
            index = two;
            digits = 2;
          }
        }
        if (index >= 1 && index <= s.groupCount) {
          out.append(group(m, index));
          i += digits;
        } else {
          out.push_back(c);
        }
      } else if (next == u'<' && !groupNames.empty()) {
        const size_t close = tmpl.find(u'>', i + 2);
        if (close == std::u16string::npos) {
          out.push_back(c);
          continue;
        }
        const std::u16string_view name = std::u16string_view(tmpl).substr(i + 2, close - i - 2);
        for (const auto& [groupName, number] : groupNames) {
          if (groupName == name) {
            out.append(group(m, number));
            break;
          }
        }
        i = close;
      } else {
        out.push_back(c);
      }
    }
    copied = end;
  }
  out.append(subject.substr(std::min<size_t>(copied, subject.size())));
  return NarrowToCp936(out);
}

int RegexObject::MatchCount() const {
  return static_cast<int>(state_->MatchCount());
}

Text RegexObject::MatchText(int index, int* position) const {
  const State& s = *state_;
  if (index < 1 || static_cast<size_t>(index) > s.MatchCount()) {
    // A match that is not there reads as offset 0 and the empty text.
    if (position) *position = s.PositionOf({}, 0);
    return {};
  }
  Text answer = s.Slice(index - 1, 0);
  if (position) *position = s.PositionOf(answer, s.Start(index - 1));
  return answer;
}

Text RegexObject::SubMatchText(int matchIndex, int groupIndex, int* position) const {
  const State& s = *state_;
  if (matchIndex < 1 || static_cast<size_t>(matchIndex) > s.MatchCount()) {
    if (position) *position = s.PositionOf({}, 0);
    return {};
  }
  if (groupIndex < 1 || static_cast<uint32_t>(groupIndex) > s.groupCount) {
    if (position) *position = s.PositionOf({}, s.Start(matchIndex - 1));
    return {};
  }
  Text answer = s.Slice(matchIndex - 1, static_cast<uint32_t>(groupIndex));
  if (position) *position = s.PositionOf(answer, s.Start(matchIndex - 1));
  return answer;
}

int RegexObject::SubMatchCount() const {
  const State& s = *state_;
  return s.MatchCount() > 0 ? static_cast<int>(s.groupCount) : 0;
}

}  // namespace xhs
