// ReplaceText against the model; replacing a text by itself changes nothing, and
// replacing it by a byte the text lacks leaves no occurrence at a character start.
#include "fuzz_input.hpp"
#include "text/text_model.hpp"
#include "text/text_search.hpp"

using namespace xhs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::FuzzInput input = fuzz::ParseFuzzInput(data, size, 3);
  const std::string_view text = input.texts[0];
  const std::string_view find = input.texts[1];
  const std::string_view replacement = input.texts[2];
  const bool fold = input.flags & 1;
  const LetterCase letters = fold ? LetterCase::kIgnore : LetterCase::kExact;
  const Text replaced = ReplaceText(text, find, replacement, letters);
  XHS_FUZZ_CHECK(replaced == test::ModelReplace(text, find, replacement, fold));
  XHS_FUZZ_CHECK(ReplaceText(text, find, find, LetterCase::kExact) == text);
  if (FindText(text, find, 1, letters) == kNotFound) XHS_FUZZ_CHECK(replaced == text);
  if (!find.empty() && text.find('\x01') == std::string_view::npos &&
      find.find('\x01') == std::string_view::npos) {
    const Text marked = ReplaceText(text, find, "\x01", letters);
    XHS_FUZZ_CHECK(marked.size() <= text.size());
    // Each mark stands at a character start of the scan, so the pieces between the marks
    // hold no occurrence of their own.
    for (const Text& piece : SplitText(marked, "\x01")) {
      XHS_FUZZ_CHECK(FindText(piece, find, 1, letters) == kNotFound);
    }
  }
  return 0;
}
