// TextBetween, TextRightOf and TextLeftOf: every result is a piece of the text that sits
// next to its markers; an absent marker gives the empty text.
#include <algorithm>
#include <limits>

#include "fuzz_input.hpp"
#include "text/text_extract.hpp"
#include "text/text_search.hpp"

using namespace xhs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::FuzzInput input = fuzz::ParseFuzzInput(data, size, 3);
  const std::string_view text = input.texts[0];
  const std::string_view left = input.texts[1];
  const std::string_view right = input.texts[2];
  const bool fold = input.flags & 1;
  const LetterCase letters = fold ? LetterCase::kIgnore : LetterCase::kExact;
  Position start = input.start;
  if (input.flags & 2) start = kUseTextEnd;
  if (input.flags & 4) start = std::numeric_limits<Position>::min();
  const std::size_t n = text.size();

  const Text leftMarker = ReplaceText(left, "#\xD2\xFD\xBA\xC5", "\"");
  const Text rightMarker = ReplaceText(right, "#\xD2\xFD\xBA\xC5", "\"");
  const Text between = TextBetween(text, left, right, start, letters);
  const Position c = FindText(text, leftMarker, start, letters);
  if (c == kNotFound) XHS_FUZZ_CHECK(between.empty());
  if (!between.empty()) {
    const std::size_t p = static_cast<std::size_t>(c - 1) + leftMarker.size();
    XHS_FUZZ_CHECK(text.substr(p, between.size()) == between);
    XHS_FUZZ_CHECK(FindText(text, rightMarker, static_cast<Position>(p + 1), letters) ==
                   static_cast<Position>(p + between.size() + 1));
  }

  const Text rightOf = TextRightOf(text, left, start, letters);
  XHS_FUZZ_CHECK(rightOf.size() <= n && text.substr(n - rightOf.size()) == rightOf);
  if (!rightOf.empty() && !left.empty()) {
    XHS_FUZZ_CHECK(rightOf.size() + left.size() <= n);
    const std::size_t at = n - rightOf.size() - left.size();
    XHS_FUZZ_CHECK(FindText(text.substr(at, left.size()), left, 1, letters) == 1);
  }
  const Text leftOf = TextLeftOf(text, left, start, letters);
  XHS_FUZZ_CHECK(text.substr(0, leftOf.size()) == leftOf);
  if (!leftOf.empty()) {
    XHS_FUZZ_CHECK(FindText(text.substr(leftOf.size(), left.size()), left, 1, letters) == 1);
  }
  // Where the search begins moves the character starts it sees, so absence from position 1
  // settles every start only for the default start or a text of one-byte characters.
  const bool oneByteCharacters =
      std::none_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
  if (start == 0 || oneByteCharacters) {
    if (FindText(text, left, 1, letters) == kNotFound)
      XHS_FUZZ_CHECK(rightOf.empty() && leftOf.empty());
    // TextBetween searches for its marker with "#引号" already turned into a quote.
    if (FindText(text, leftMarker, 1, letters) == kNotFound) {
      XHS_FUZZ_CHECK(between.empty() || leftMarker.empty());
    }
  }
  return 0;
}
