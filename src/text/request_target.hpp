#pragma once

#include <string>
#include <string_view>

namespace xhs {

// A request target (path and query) as it goes on the wire: its UTF-8 bytes, with every
// byte that may not stand in a URL (controls, space, non-ASCII, "<>\^`{|} and the
// double quote) percent-encoded; "%" and the reserved characters pass as they are.
std::string EscapeRequestTarget(std::string_view utf8);

}  // namespace xhs
