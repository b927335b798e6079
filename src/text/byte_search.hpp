#pragma once

#include <cstddef>
#include <string_view>

namespace xhs {

// The first offset at or after from where marker's bytes occur in text, at any alignment,
// or std::string_view::npos. The C library's own search where it has one.
std::size_t FindBytes(std::string_view text, std::string_view marker, std::size_t from);

}  // namespace xhs
