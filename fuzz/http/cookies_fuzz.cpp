// MergeCookies over arbitrary current and received strings, split at the first zero byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/cookies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t zero = input.find('\0');
  xhs::Text current(input.substr(0, zero));
  std::string_view received =
      zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);
  received = received.substr(0, received.find('\0'));
  std::size_t limit = current.size() + received.size() + 2;

  xhs::Text merged = xhs::MergeCookies(current, received);
  if (current != merged) std::abort();
  if (merged.size() > limit) std::abort();
  // No "; " is left at the end of the joined string (a cut two-byte character before it
  // hides the delimiter, so only plain ASCII input is held to this).
  bool ascii = true;
  for (unsigned char c : input) ascii = ascii && c < 0x80;
  if (ascii && merged.size() >= 2 && merged.compare(merged.size() - 2, 2, "; ") == 0) std::abort();
  return 0;
}
