#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace xhs::fuzz {

// A fuzz input as a flag byte, a signed 16-bit start position, and texts separated by
// zero bytes (a Text holds none, so the separator never cuts a real text).
struct FuzzInput {
  std::uint8_t flags = 0;
  Position start = 0;
  std::vector<std::string_view> texts;
};

inline FuzzInput ParseFuzzInput(const std::uint8_t* data, std::size_t size, std::size_t count) {
  FuzzInput input;
  std::size_t at = 0;
  if (at < size) input.flags = data[at++];
  if (at + 2 <= size) {
    input.start = static_cast<std::int16_t>(data[at] | (data[at + 1] << 8));
    at += 2;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + at, size - at);
  std::size_t begin = 0;
  while (input.texts.size() + 1 < count) {
    const std::size_t zero = rest.find('\0', begin);
    if (zero == std::string_view::npos) break;
    input.texts.push_back(rest.substr(begin, zero - begin));
    begin = zero + 1;
  }
  std::string_view last = rest.substr(std::min(begin, rest.size()));
  last = last.substr(0, last.find('\0'));
  input.texts.push_back(last);
  while (input.texts.size() < count) input.texts.emplace_back();
  return input;
}

// Aborts with the fuzzer's crash report when a property fails.
#define XHS_FUZZ_CHECK(condition)       \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (false)

}  // namespace xhs::fuzz
