// NormalizeHeaderNames and GetHeaderValue over arbitrary blocks; the name is what follows
// the first zero byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t zero = input.find('\0');
  std::string_view block = input.substr(0, zero);
  std::string_view name =
      zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);
  name = name.substr(0, name.find('\0'));

  xhs::Text normalized = xhs::NormalizeHeaderNames(block);
  // Only lines of the block come out, one CRLF between them and none at the end (a cut
  // two-byte character hides a CRLF, so only plain ASCII is held to the last rule).
  if (normalized.size() > block.size()) std::abort();
  bool ascii = true;
  for (unsigned char c : block) ascii = ascii && c < 0x80;
  if (ascii && normalized.size() >= 2 &&
      normalized.compare(normalized.size() - 2, 2, "\r\n") == 0) {
    std::abort();
  }
  xhs::Text value = xhs::GetHeaderValue(block, name);
  if (value.size() > block.size()) std::abort();
  if (!value.empty() && block.find(value) == std::string_view::npos) std::abort();
  return 0;
}
