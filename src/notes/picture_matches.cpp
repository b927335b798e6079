#include "notes/picture_matches.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "text/cp936_tables.hpp"

namespace xhs {

namespace {

constexpr std::string_view kMatchStart = "urlDefault";

// The pattern held to the stretch's start: a match further on starts at a later
// "urlDefault", where the walk finds it. The stretch holds no line break, so "^" is its start.
const Text& PatternAtStart() {
  static const Text pattern = "^" + Text(kPicturePattern);
  return pattern;
}

// Whether the page reads back as itself through code page 936: then every byte from 0x81
// on leads a pair, and the page's characters can be told apart walking forward alone.
// Checked a piece at a time, each ending where a character ends as the code page reads the
// page from its start: a byte from 0x81 to 0xFE takes a trail byte (0x40 to 0xFE but 0x7F)
// after it. So no page, however few of its bytes are below 0x40, is widened whole.
bool ReadsBackAsItself(std::string_view page) {
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(page[i]); };
  for (std::size_t start = 0; start < page.size();) {
    std::size_t end = start;
    while (end < page.size() && end - start < kPiece) {
      const bool pair = byte(end) >= 0x81 && byte(end) <= 0xFE && end + 1 < page.size() &&
                        byte(end + 1) >= 0x40 && byte(end + 1) <= 0xFE && byte(end + 1) != 0x7F;
      end += pair ? 2 : 1;
    }
    const std::string_view piece = page.substr(start, end - start);
    if (NarrowToCp936(WidenCp936(piece)) != piece) return false;
    start = end;
  }
  return true;
}

// The end of what a match starting at begin may span: the third quote or a line break,
// bytes that no pair holds.
std::size_t StretchEnd(std::string_view page, std::size_t begin) {
  int quotes = 0;
  for (std::size_t i = begin; i < page.size(); ++i) {
    const char byte = page[i];
    if (byte == '\n' || byte == '\r' || (byte == '"' && ++quotes == 3)) return i;
  }
  return page.size();
}

}  // namespace

PictureMatches::PictureMatches(RegexObject& regex, std::string_view page)
    : regex_(regex), page_(page) {
  if (!ReadsBackAsItself(page)) {
    // Bytes the code page cannot read: only the whole page's search knows how they pair.
    whole_ = true;
    regex.Search(kPicturePattern, page);
    return;
  }
  const RegexOptions firstOnly{.multiLine = false, .global = false};
  for (std::size_t i = 0; i < page.size();) {
    if (static_cast<unsigned char>(page[i]) >= 0x81) {
      i += 2;
      continue;
    }
    if (!StartsWithIgnoringCase(page.substr(i), kMatchStart)) {
      ++i;
      continue;
    }
    const std::string_view stretch = page.substr(i, StretchEnd(page, i) - i);
    if (!regex.Search(PatternAtStart(), stretch, firstOnly) || regex.MatchCount() == 0) {
      ++i;
      continue;
    }
    const std::size_t length = regex.MatchText(1).size();
    spans_.push_back({i, length});
    i += length;
  }
}

Text PictureMatches::MatchText(std::size_t index) const {
  if (whole_) return regex_.MatchText(static_cast<int>(index) + 1);
  return Text(page_.substr(spans_[index].begin, spans_[index].length));
}

}  // namespace xhs
