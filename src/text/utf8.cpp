/*
 * The lead byte sets the expected length and the second byte's range; then bytes are counted until
 * one falls outside. left must be at least 1, since p[0] is read first.
 */
#include "text/utf8.hpp"

namespace xhs {

std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left, bool* complete) {
  const unsigned char b = p[0];
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b < 0x80) {
    *complete = true;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    *complete = false;
    return 1;
  }
  std::size_t i = 1;
  while (i < length && i < left && p[i] >= low && p[i] <= high) {
    // Only the second byte can have a narrowed range: E0 80 stops at 1.
    low = 0x80;
    high = 0xBF;
    ++i;
  }
  *complete = i == length;
  return i;
}

}  // namespace xhs
