#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "text/text.hpp"

namespace xhs {

// Decodes the escapes of a text cut out of a page's script data: the text read as a
// single-quoted ECMAScript string literal (with "\u" turned into "%u" first), then
// passed through ECMAScript's unescape, back in code page 936.
Text UnescapeUnicode(std::string_view text);

// The same decoding a piece of about pieceBytes of text at a time, for long texts of which
// only the start may be needed: sink receives the pieces of the answer in order and stops
// the decoding by answering false. Pieces end only where nothing reaches across, so the
// pieces joined are UnescapeUnicode(text); only one piece is held at a time.
void UnescapeUnicodeInPieces(std::string_view text, std::size_t pieceBytes,
                             const std::function<bool(std::string_view)>& sink);

// UTF-16LE bytes to code page 936; an odd last byte is ignored; no bytes, the empty text.
Text StreamUnicodeToAnsi(const Bytes& bytes);

// The two halves of UnescapeUnicode on UTF-16 units, for tests and tools.
// The value of a single-quoted ECMAScript string literal with this body (legacy octal
// escapes included). wellFormed tells whether an engine would accept the literal (no raw
// line break or quote, no malformed \x or \u, no lone trailing backslash); otherwise the
// value is read leniently: those characters stay, a malformed \x or \u gives x or u.
std::u16string ReadQuotedLiteral(std::u16string_view body, bool* wellFormed = nullptr);
// ECMAScript's unescape: %uHHHH and %HH decoded, every other "%" kept.
std::u16string UnescapeUnits(std::u16string_view units);

}  // namespace xhs
