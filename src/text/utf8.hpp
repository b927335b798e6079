#pragma once

#include <cstddef>

namespace xhs {

// The bytes of one UTF-8 sequence at p (left bytes remain), or of its longest valid
// beginning when it is malformed (at least one byte), as Unicode recommends for
// replacement; *complete tells which.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left, bool* complete);

}  // namespace xhs
