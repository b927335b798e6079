#pragma once

#include "text/text.hpp"

namespace xhs {

// Searches match only at character starts; LetterCase::kIgnore folds "A"-"Z" onto "a"-"z" only.

// First occurrence of marker at or after start, or -1.
Position FindText(std::string_view text, std::string_view marker, Position start = 1,
                  LetterCase letters = LetterCase::kExact);

// Last occurrence of marker that ends before start (default: the whole text), or -1.
Position FindTextBackward(std::string_view text, std::string_view marker,
                          Position start = kUseTextEnd, LetterCase letters = LetterCase::kExact);

Text TextLeft(std::string_view text, Position count);
Text TextRight(std::string_view text, Position count);
Text TextMid(std::string_view text, Position start, Position count);

// Segments between delimiters; empty segments stay except a last one.
std::vector<Text> SplitText(std::string_view text, std::string_view delimiter);

// Strips ASCII blanks and full-width blanks (A1 A1) from both ends.
Text TrimSpaces(std::string_view text);

Text ReplaceText(std::string_view text, std::string_view find, std::string_view replacement = {},
                 LetterCase letters = LetterCase::kExact);

Text ToUpperAscii(std::string_view text);

}  // namespace xhs
