// FindText, FindTextBackward and the pieces against the character-by-character model.
#include <limits>

#include "fuzz_input.hpp"
#include "text/text_model.hpp"
#include "text/text_search.hpp"

using namespace xhs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::FuzzInput input = fuzz::ParseFuzzInput(data, size, 2);
  const std::string_view text = input.texts[0];
  const std::string_view marker = input.texts[1];
  const bool fold = input.flags & 1;
  const LetterCase letters = fold ? LetterCase::kIgnore : LetterCase::kExact;
  const Position n = static_cast<Position>(text.size());
  // Small starts as given; the top flag bits pick the extreme ones.
  Position start = input.start;
  if (input.flags & 2) start = kUseTextEnd;
  // Tested last, so bit 4 wins when bit 2 is set too.
  if (input.flags & 4) start = std::numeric_limits<Position>::min();

  const Position found = FindText(text, marker, start, letters);
  XHS_FUZZ_CHECK(found == test::ModelFind(text, marker, start, fold));
  if (found != kNotFound && !marker.empty()) {
    // Positions count from 1: a 3-byte marker found at 4 ends at 4 + 3 - 1 = 6, which may not pass
    // n.
    XHS_FUZZ_CHECK(found >= 1 && found + static_cast<Position>(marker.size()) - 1 <= n);
    XHS_FUZZ_CHECK(test::ModelMatch(text, static_cast<std::size_t>(found - 1), marker, fold));
    XHS_FUZZ_CHECK(found >= start);
  }
  const Position back = FindTextBackward(text, marker, start, letters);
  XHS_FUZZ_CHECK(back == test::ModelFindBackward(text, marker, start, fold));
  if (back != kNotFound && !marker.empty()) {
    // The whole match must end before start, not just begin there: 2 bytes at 3 end at 4, so start
    // must be at least 5.
    XHS_FUZZ_CHECK(back - 1 + static_cast<Position>(marker.size()) < start);
    XHS_FUZZ_CHECK(test::ModelMatch(text, static_cast<std::size_t>(back - 1), marker, fold));
  }
  // The default backward search finds the last character-start occurrence, so a forward
  // search from it finds it again.
  const Position last = FindTextBackward(text, marker, kUseTextEnd, letters);
  if (last != kNotFound && !marker.empty()) {
    // The search from 1 gives the first occurrence, which may also be the last one but cannot lie
    // after it.
    XHS_FUZZ_CHECK(FindText(text, marker, 1, letters) <= last);
  }

  const Text left = TextLeft(text, start);
  const Text right = TextRight(text, start);
  const Text mid = TextMid(text, start, static_cast<Position>(marker.size()));
  XHS_FUZZ_CHECK(text.substr(0, left.size()) == left);
  // The size test comes first, as a longer result would wrap the subtraction and make substr
  // throw.
  XHS_FUZZ_CHECK(text.size() >= right.size() && text.substr(text.size() - right.size()) == right);
  // Emptiness is tested first because a start of 0 or less would turn start - 1 into a huge
  // offset.
  XHS_FUZZ_CHECK(mid.empty() ||
                 text.substr(static_cast<std::size_t>(start - 1), mid.size()) == mid);
  const Text upper = ToUpperAscii(text);
  XHS_FUZZ_CHECK(upper.size() == text.size());
  // A second pass must find no letter left to change.
  XHS_FUZZ_CHECK(ToUpperAscii(upper) == upper);
  return 0;
}
