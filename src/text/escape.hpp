#pragma once

#include "text/text.hpp"

namespace xhs {

// Decodes the escapes of a text cut out of a page's script data: the text read as a
// single-quoted ECMAScript string literal (with "\u" turned into "%u" first), then
// passed through ECMAScript's unescape, back in code page 936.
Text UnescapeUnicode(std::string_view text);

// UTF-16LE bytes to code page 936; an odd last byte is ignored; no bytes, the empty text.
Text StreamUnicodeToAnsi(const Bytes& bytes);

}  // namespace xhs
