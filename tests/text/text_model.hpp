/*
 * Searches, splits and replaces with two helpers: ModelMatch compares bytes at an offset, and Step
 * tells how far the next character is. Positions passed in and returned count from 1, with -1 for
 * no match, while offsets inside count from 0.
 */
#pragma once

// Straightforward models of the search rules, character by character, written for
// clarity: the tests and the fuzz targets check the fast routines against them.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace xhs::test {

// An empty marker matches anywhere, so the callers settle that case first. Folding applies to each
// byte compared, even the second of a pair.
inline bool ModelMatch(std::string_view text, std::size_t at, std::string_view marker, bool fold) {
  if (at + marker.size() > text.size()) return false;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    unsigned char a = text[at + i];
    unsigned char b = marker[i];
    if (fold) {
      if (a >= 'A' && a <= 'Z') a += 32;
      if (b >= 'A' && b <= 'Z') b += 32;
    }
    if (a != b) return false;
  }
  return true;
}

// Needs at < text.size(). A lead byte as the last byte still gives 2, which leads past the end, so
// loops compare with < and ModelReplace clamps its slice.
inline std::size_t Step(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) >= 0x80 ? 2 : 1;
}

inline Position ModelFind(std::string_view text, std::string_view marker, Position start,
                          bool fold) {
  const Position n = static_cast<Position>(text.size());
  // Tests before subtracting, so the lowest Position cannot overflow.
  const Position s = start > 1 ? start - 1 : 0;
  if (s >= n) return -1;
  if (marker.empty()) return 1;
  for (std::size_t p = static_cast<std::size_t>(s); p < text.size(); p += Step(text, p)) {
    if (ModelMatch(text, p, marker, fold)) return static_cast<Position>(p + 1);
  }
  return -1;
}

// A match must end before start: for bc in abcabc, start 6 gives r = 5, which rules out the match
// on bytes 5 and 6 and leaves 2. The walk runs from the front because the preceding bytes decide
// where characters begin.
inline Position ModelFindBackward(std::string_view text, std::string_view marker, Position start,
                                  bool fold) {
  if (start <= 1) return -1;
  const Position r = std::min<Position>(start - 1, static_cast<Position>(text.size()));
  if (r <= 0) return -1;
  if (marker.empty()) return 1;
  Position found = -1;
  for (std::size_t p = 0; p < text.size(); p += Step(text, p)) {
    if (static_cast<Position>(p + marker.size()) <= r && ModelMatch(text, p, marker, fold)) {
      found = static_cast<Position>(p + 1);
    }
  }
  return found;
}

inline std::vector<Text> ModelSplit(std::string_view text, std::string_view delimiter) {
  std::vector<Text> out;
  if (text.empty()) return out;
  if (delimiter.empty()) return {Text(text)};
  std::size_t segment = 0;
  std::size_t p = 0;
  while (p < text.size()) {
    if (ModelMatch(text, p, delimiter, false)) {
      out.emplace_back(text.substr(segment, p - segment));
      p += delimiter.size();
      segment = p;
    } else {
      p += Step(text, p);
    }
  }
  // A delimiter at the very end leaves no empty last segment.
  if (segment < text.size()) out.emplace_back(text.substr(segment));
  return out;
}

inline Text ModelReplace(std::string_view text, std::string_view find, std::string_view replacement,
                         bool fold) {
  if (text.empty() || find.empty()) return Text(text);
  Text out;
  std::size_t p = 0;
  while (p < text.size()) {
    if (ModelMatch(text, p, find, fold)) {
      out += replacement;
      p += find.size();
    } else {
      const std::size_t w = std::min(Step(text, p), text.size() - p);
      out += text.substr(p, w);
      p += w;
    }
  }
  return out;
}

}  // namespace xhs::test
