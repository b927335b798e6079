#pragma once

#include "text/text.hpp"

namespace xhs {

// Folds the received cookie string into the current one: received items replace current
// items of the same name, "=deleted" items vanish with their namesakes, repeated items
// collapse. The result is also stored into current.
Text MergeCookies(Text& current, std::string_view received);

}  // namespace xhs
