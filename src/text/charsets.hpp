#pragma once

#include <optional>
#include <string_view>

#include "text/text.hpp"

namespace xhs {

// The whole of bytes decoded from the named character set and converted to code page
// 936 ("?" for what it lacks or for bytes the set does not define), ending at the first
// zero character. nullopt when no converter knows the name.
std::optional<Text> DecodeCharset(const Bytes& bytes, std::string_view charset);

}  // namespace xhs
