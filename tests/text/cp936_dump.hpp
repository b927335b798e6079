#pragma once

#include <string>

namespace xhs::test {

// The code page 936 tables as text, one line per input: "W <bytes>: <units>" for every one-
// and two-byte text widened, "N <unit>: <bytes>" for every unit narrowed, all in hex. Each
// build writes its own; comparing them compares the platforms' code page 936.
std::string Cp936TableDump();

}  // namespace xhs::test
