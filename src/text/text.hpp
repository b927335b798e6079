#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace xhs {

// A byte string in code page 936 (GBK) that holds no zero byte. Bytes 0x00-0x7F are
// one-byte characters; a byte 0x80-0xFF starts a two-byte character with the next byte.
using Text = std::string;

// A counted byte string that may hold zeros: bodies, file contents, UTF-16LE buffers.
using Bytes = std::vector<std::uint8_t>;

// 1-based byte positions and byte counts; -1 means "not found".
using Position = std::ptrdiff_t;
inline constexpr Position kNotFound = -1;
// Default start of a backward search: the whole text.
inline constexpr Position kUseTextEnd = std::numeric_limits<Position>::max();

// How a search compares letters: byte for byte, or with "A"-"Z" folded onto "a"-"z"
// (only ASCII letters fold, never a byte of a two-byte character).
enum class LetterCase { kExact, kIgnore };

// Whether byte starts a two-byte character, or is the second byte of one.
constexpr bool IsHighByte(unsigned char byte) {
  return byte >= 0x80;
}
constexpr bool IsHighByte(char byte) {
  return IsHighByte(static_cast<unsigned char>(byte));
}

inline std::string_view AsView(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace xhs
