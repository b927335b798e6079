/*
 * Cuts text around markers: a search gives a 1-based position, which becomes the byte count to
 * copy. A marker that is not found gives an empty text. In the two one-sided functions the sign of
 * start picks the search direction, in opposite ways.
 */
#include "text/text_extract.hpp"

#include <limits>

#include "text/text_search.hpp"
#include "text/user_texts.hpp"

namespace xhs {
namespace {

// -start without overflow; the most negative start lies beyond any text anyway.
Position Negate(Position start) {
  return start == std::numeric_limits<Position>::min() ? std::numeric_limits<Position>::max()
                                                       : -start;
}

}  // namespace

Text TextRightOf(std::string_view text, std::string_view marker, Position start,
                 LetterCase letters) {
  const Position n = static_cast<Position>(text.size());
  const Position m = static_cast<Position>(marker.size());
  const Position c = start >= 0 ? FindTextBackward(text, marker, n - start + 1, letters)
                                : FindText(text, marker, Negate(start), letters);
  if (c == kNotFound) return {};
  // For "a=bc" and marker "=", n 4, m 1 and c 2 leave 4 - 1 - 2 + 1 = 2 bytes, "bc".
  return TextRight(text, n - m - c + 1);
}

Text TextLeftOf(std::string_view text, std::string_view marker, Position start,
                LetterCase letters) {
  Position c;
  if (start >= 0) {
    c = FindText(text, marker, start == 0 ? 1 : start, letters);
  } else {
    // -1 cuts nothing off the end, while -2 leaves out the last two bytes.
    const Position k = start == -1 ? 0 : Negate(start);
    c = FindTextBackward(text, marker, static_cast<Position>(text.size()) - k + 1, letters);
  }
  if (c == kNotFound) return {};
  return TextLeft(text, c - 1);
}

Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 Position start, LetterCase letters) {
  const Text leftMarker = ReplaceText(left, texts::kQuotePlaceholder.cp936, "\"");
  const Text rightMarker = ReplaceText(right, texts::kQuotePlaceholder.cp936, "\"");
  const Position c = FindText(text, leftMarker, start, letters);
  if (c == kNotFound) return {};
  // Searching on from behind the left marker lets both markers be the same; nothing between them
  // gives an empty text, as a missing marker does.
  const Position p = c + static_cast<Position>(leftMarker.size());
  const Position d = FindText(text, rightMarker, p, letters);
  if (d == kNotFound) return {};
  return TextMid(text, p, d - p);
}

}  // namespace xhs
