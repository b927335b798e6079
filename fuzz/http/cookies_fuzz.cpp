// MergeCookies over arbitrary current and received strings, split at the first zero byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/cookies.hpp"
#include "text/text_search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t zero = input.find('\0');
  xhs::Text current(input.substr(0, zero));
  std::string_view received =
      zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);
  received = received.substr(0, received.find('\0'));
  // Two separators and two closing blanks at most come in besides the items.
  std::size_t limit = current.size() + received.size() + 4;

  xhs::Text merged = xhs::MergeCookies(current, received);
  if (current != merged) std::abort();
  if (merged.size() > limit) std::abort();
  // No deleted cookie survives (a cut two-byte character can glue items together, so
  // only plain ASCII input is held to this).
  bool ascii = true;
  for (unsigned char c : input) ascii = ascii && c < 0x80;
  if (ascii) {
    for (const xhs::Text& item : xhs::SplitText(merged, "; ")) {
      if (item.size() >= 8 && item.compare(item.size() - 8, 8, "=deleted") == 0) std::abort();
    }
  }
  return 0;
}
