#include "text/byte_search.hpp"

#include <string.h>

namespace xhs {

std::size_t FindBytes(std::string_view text, std::string_view marker, std::size_t from) {
  if (from > text.size() || text.size() - from < marker.size()) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, marker.data(), marker.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
             : std::string_view::npos;
}

}  // namespace xhs
