#pragma once

#include "text/text.hpp"

namespace xhs {

// The block's header lines (name, colon, rest) with each dash-separated word of the name
// capitalised, joined by CRLF with none at the end. Lines without a colon are dropped.
Text NormalizeHeaderNames(std::string_view block);

// What follows the last "name: " in the first line that begins with name (exact bytes);
// empty when no line begins with name or that line lacks "name: ".
Text GetHeaderValue(std::string_view block, std::string_view name);

// A response header block as the evaluation may read it: each line between raw CR LF
// pairs made well-formed code page 936, a byte or pair that forms no character becoming
// "?". Header values may hold UTF-8 or Latin-1; read as code page 936, a lead byte at a
// line's end would otherwise swallow the CR LF and merge two lines.
Text WellFormedHeaderBlock(std::string_view block);

}  // namespace xhs
