#pragma once

#include "text/text.hpp"

namespace xhs {

// The block's header lines (name, colon, rest) with each dash-separated word of the name
// capitalised, joined by CRLF with none at the end. Lines without a colon are dropped.
Text NormalizeHeaderNames(std::string_view block);

// What follows the last "name: " in the first line that begins with name (exact bytes);
// empty when no line begins with name or that line lacks "name: ".
Text GetHeaderValue(std::string_view block, std::string_view name);

}  // namespace xhs
