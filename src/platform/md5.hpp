#pragma once

#include "text/text.hpp"

namespace xhs {

// MD5 (RFC 1321) of the text's bytes as 32 lowercase hexadecimal digits.
Text Md5Hex(std::string_view text);

}  // namespace xhs
