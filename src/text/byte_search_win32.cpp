#include "text/byte_search.hpp"

namespace xhs {

// The Windows C library has no memmem.
std::size_t FindBytes(std::string_view text, std::string_view marker, std::size_t from) {
  return text.find(marker, from);
}

}  // namespace xhs
