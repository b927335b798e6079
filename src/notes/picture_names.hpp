#pragma once

#include <string_view>

namespace xhs {

// The extension, dot included, for a picture whose body begins with firstBytes (the whole
// body will do): ".jpg", ".png", ".gif", ".heic" or ".avif" for what those bytes say it is,
// ".webp" for WebP and for anything it cannot tell: a picture file is named ".webp" unless
// its bytes say otherwise.
std::string_view PictureExtensionOf(std::string_view firstBytes);

}  // namespace xhs
