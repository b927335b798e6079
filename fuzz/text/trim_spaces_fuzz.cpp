// TrimSpaces removes only blanks, from both ends, by characters, and is idempotent.
#include "fuzz_input.hpp"
#include "text/text_search.hpp"

using namespace xhs;

namespace {

bool OnlyBlanks(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text.substr(i, 2) == "\xA1\xA1") {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Text trimmed = TrimSpaces(text);
  XHS_FUZZ_CHECK(TrimSpaces(trimmed) == trimmed);
  if (trimmed.empty()) {
    XHS_FUZZ_CHECK(OnlyBlanks(text));
    return 0;
  }
  XHS_FUZZ_CHECK(trimmed.front() != ' ' && trimmed.substr(0, 2) != "\xA1\xA1");
  XHS_FUZZ_CHECK(trimmed.back() != ' ' ||
                 static_cast<unsigned char>(trimmed[trimmed.size() - 2]) >= 0x80);
  // Somewhere in the text the trimmed text stands between two pieces made of blanks only.
  bool placed = false;
  for (std::size_t at = text.find(trimmed); at != std::string_view::npos && !placed;
       at = text.find(trimmed, at + 1)) {
    placed = OnlyBlanks(text.substr(0, at)) && OnlyBlanks(text.substr(at + trimmed.size()));
  }
  XHS_FUZZ_CHECK(placed);
  return 0;
}
