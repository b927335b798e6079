#pragma once

#include "text/text.hpp"

namespace xhs {

// Bytes right of the last occurrence of marker (start 0), of the last one within the
// first n - start bytes (start > 0), or of the first one at or after -start (start < 0).
Text TextRightOf(std::string_view text, std::string_view marker, Position start = 0,
                 LetterCase letters = LetterCase::kExact);

// Bytes left of the first occurrence of marker at or after start (start >= 0), or of the
// last one (start -1) or the last within the first n - k bytes (start -k, k >= 2).
Text TextLeftOf(std::string_view text, std::string_view marker, Position start = 0,
                LetterCase letters = LetterCase::kExact);

// Bytes between the first left marker at or after start and the next right marker behind
// it. "#引号" in either marker stands for a double quote.
Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 Position start = 0, LetterCase letters = LetterCase::kExact);

}  // namespace xhs
