#pragma once

#include <cstddef>
#include <string_view>

// The steps of the unescape decoding, each over a whole buffer.
namespace xhs::detail {

// The first unit at or after from that is a or b, else n.
size_t FindUnit(const char16_t* p, size_t from, size_t n, char16_t a, char16_t b);

// The replacements that keep the text inside one literal: CR LF pairs become "{$}", a
// carriage return that still opens the text goes, "\u" becomes "%u" so that unescape
// decodes it, and an apostrophe becomes ’. None of them can make or break another's
// match, so one pass over the characters does all four. out has room for twice the text
// (an apostrophe grows to two bytes; the others keep or lose length); answers the length.
size_t ProtectForLiteral(std::string_view text, char* out);

// Undoes the apostrophe and line-break protection in place: ’ becomes "'" and "{$}" CR LF.
// Answers the new length.
size_t Restore(char* text, size_t length);

// The value of the literal with this body into out, which may be the body itself: no
// escape is shorter than what it stands for. Answers the number of units.
size_t ReadLiteral(const char16_t* units, size_t n, char16_t* out, bool* wellFormed);

// ECMAScript's unescape into out, which may be the input itself. Answers the number of
// units.
size_t Unescape(const char16_t* in, size_t n, char16_t* out);

}  // namespace xhs::detail
