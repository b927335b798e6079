#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xhs::detail {

// A pattern whose every match stays inside one line, and whose assertions look no further
// than the character beside them (where a line terminator and the subject's edge read
// alike), finds on each line alone what it finds on the whole subject. If every match
// also holds the same few ASCII characters in a row, only the lines whose bytes hold them
// need to be widened and searched. This is that run (in lower case when caseless), or
// empty when the pattern is not such a one; anything unusual in it leaves it empty.
std::string LineLiteral(std::u16string_view p, bool multiLine, bool caseless);

// Where the ASCII run first stands in bytes at or after from; caseless, the run is in
// lower case. npos when nowhere.
size_t FindRun(std::string_view bytes, size_t from, std::string_view run, bool caseless);

inline bool IsLineBreakByte(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace xhs::detail
