// SplitText: the segments joined by the delimiter give the text back, less a delimiter
// that ended it; no segment holds the delimiter at a character start.
#include "fuzz_input.hpp"
#include "text/text_model.hpp"
#include "text/text_search.hpp"

using namespace xhs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::FuzzInput input = fuzz::ParseFuzzInput(data, size, 2);
  const std::string_view text = input.texts[0];
  const std::string_view delimiter = input.texts[1];
  const std::vector<Text> segments = SplitText(text, delimiter);
  XHS_FUZZ_CHECK(segments == test::ModelSplit(text, delimiter));
  if (text.empty()) {
    XHS_FUZZ_CHECK(segments.empty());
    return 0;
  }
  Text joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) joined += delimiter;
    joined += segments[i];
    if (!delimiter.empty()) XHS_FUZZ_CHECK(FindText(segments[i], delimiter) == kNotFound);
  }
  XHS_FUZZ_CHECK(joined == text || joined + Text(delimiter) == text);
  if (!segments.empty() && joined == text && !delimiter.empty() && segments.size() > 1) {
    XHS_FUZZ_CHECK(!segments.back().empty());
  }
  return 0;
}
