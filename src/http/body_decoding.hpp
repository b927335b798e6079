#pragma once

#include <optional>

#include "text/text.hpp"

namespace xhs {

// Whether a declared charset names code page 936 itself ("gbk", "gb2312", "cp936", in any
// letter case): such a page is already Text, and a converter could only change it.
bool IsNativeCharset(std::string_view charset);

// The result text of a response: the body up to its first zero byte, or, when a meta tag
// in its first 1024 bytes declares a charset that is not native, the whole body decoded
// from that charset.
Text DecodeBody(const Bytes& body);

}  // namespace xhs
