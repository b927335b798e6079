#include "text/text_search.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "text/byte_search.hpp"

namespace xhs {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

using Byte = unsigned char;

inline const Byte* Data(std::string_view text) {
  return reinterpret_cast<const Byte*>(text.data());
}

inline Byte Fold(Byte c) {
  return static_cast<Byte>(LowerAscii(static_cast<char>(c)));
}

bool EqualFolded(const Byte* a, const Byte* b, std::size_t m) {
  return EqualsIgnoringCase({reinterpret_cast<const char*>(a), m},
                            {reinterpret_cast<const char*>(b), m});
}

// Whether offset `at` is a character start, given that `known <= at` is one. A byte below
// 0x80 is followed by a character start whether it is a character of its own or the second
// byte of a pair, so only the run of high bytes just before `at` decides, by its parity.
bool IsCharStart(const Byte* p, std::size_t known, std::size_t at) {
  std::size_t j = at;
  while (j > known && IsHighByte(p[j - 1])) --j;
  return (at - j) % 2 == 0;
}

// Next offset >= from where marker's bytes occur (any alignment), or kNone.
std::size_t NextHit(std::string_view text, std::string_view marker, std::size_t from,
                    bool ignoreCase) {
  const std::size_t n = text.size();
  const std::size_t m = marker.size();
  if (from > n || n - from < m) return kNone;
  if (!ignoreCase) return FindBytes(text, marker, from);
  const Byte* p = Data(text);
  const Byte* q = Data(marker);
  const Byte first = Fold(q[0]);
  for (std::size_t i = from; i + m <= n; ++i) {
    if (Fold(p[i]) == first && EqualFolded(p + i + 1, q + 1, m - 1)) return i;
  }
  return kNone;
}

// Next hit at a character start, at or after `from`, given a character start `known`
// at or before `from`.
std::size_t NextAlignedHit(std::string_view text, std::string_view marker, std::size_t known,
                           std::size_t from, bool ignoreCase) {
  const Byte* p = Data(text);
  for (;;) {
    const std::size_t hit = NextHit(text, marker, from, ignoreCase);
    if (hit == kNone) return kNone;
    if (IsCharStart(p, known, hit)) return hit;
    // The character that begins just before the hit covers it.
    known = hit + 1;
    from = hit + 1;
  }
}

// First hit at a character start of the scan that begins at `origin`; marker not empty.
// The splitting and replacing loops use it too, each match end being a new origin.
std::size_t FindFrom(std::string_view text, std::string_view marker, std::size_t origin,
                     bool ignoreCase) {
  return NextAlignedHit(text, marker, origin, origin, ignoreCase);
}

// Last hit at a character start (the scan beginning at the text's start) that ends at or
// before `end`. Windows grow from the end towards the front; each starts from a known
// character start, found through the run of high bytes before it, whose start is kept so
// that no byte is walked twice.
std::size_t FindLast(std::string_view text, std::string_view marker, std::size_t end,
                     bool ignoreCase) {
  const Byte* p = Data(text);
  const std::size_t m = marker.size();
  std::size_t chunk = std::max<std::size_t>(4096, 4 * m);
  std::size_t runStart = kNone;
  for (;;) {
    const std::size_t begin = end > chunk ? end - chunk : 0;
    if (runStart == kNone || begin < runStart) {
      runStart = begin;
      while (runStart > 0 && IsHighByte(p[runStart - 1])) --runStart;
    }
    const std::size_t known = (begin - runStart) % 2 == 0 ? begin : begin + 1;
    const std::string_view window = text.substr(0, end);
    std::size_t best = kNone;
    for (std::size_t hit = NextAlignedHit(window, marker, known, known, ignoreCase); hit != kNone;
         hit = NextAlignedHit(window, marker, hit, hit + 1, ignoreCase)) {
      best = hit;
    }
    if (best != kNone) return best;
    if (begin == 0) return kNone;
    end = begin + m - 1;  // the hits that begin before this window
    chunk *= 2;
  }
}

}  // namespace

Position FindText(std::string_view text, std::string_view marker, Position start,
                  LetterCase letters) {
  const std::size_t n = text.size();
  const std::size_t s = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
  if (s >= n) return kNotFound;
  if (marker.empty()) return 1;
  const std::size_t hit = FindFrom(text, marker, s, letters == LetterCase::kIgnore);
  return hit == kNone ? kNotFound : static_cast<Position>(hit + 1);
}

Position FindTextBackward(std::string_view text, std::string_view marker, Position start,
                          LetterCase letters) {
  if (start <= 1) return kNotFound;
  const std::size_t n = text.size();
  const std::size_t r = std::min(static_cast<std::size_t>(start - 1), n);
  if (r == 0) return kNotFound;
  if (marker.empty()) return 1;
  const std::size_t m = marker.size();
  if (m > r) return kNotFound;
  const std::size_t hit = FindLast(text, marker, r, letters == LetterCase::kIgnore);
  return hit == kNone ? kNotFound : static_cast<Position>(hit + 1);
}

Text TextLeft(std::string_view text, Position count) {
  if (count <= 0) return {};
  return Text(text.substr(0, std::min(static_cast<std::size_t>(count), text.size())));
}

Text TextRight(std::string_view text, Position count) {
  if (count <= 0) return {};
  const std::size_t k = std::min(static_cast<std::size_t>(count), text.size());
  return Text(text.substr(text.size() - k));
}

Text TextMid(std::string_view text, Position start, Position count) {
  if (start < 1 || count <= 0) return {};
  const std::size_t p = static_cast<std::size_t>(start - 1);
  if (p >= text.size()) return {};
  return Text(text.substr(p, std::min(static_cast<std::size_t>(count), text.size() - p)));
}

std::vector<Text> SplitText(std::string_view text, std::string_view delimiter) {
  std::vector<Text> segments;
  if (text.empty()) return segments;
  if (delimiter.empty()) {
    segments.emplace_back(text);
    return segments;
  }
  std::size_t segmentStart = 0;
  for (;;) {
    const std::size_t hit = FindFrom(text, delimiter, segmentStart, /*ignoreCase=*/false);
    if (hit == kNone) break;
    segments.emplace_back(text.substr(segmentStart, hit - segmentStart));
    segmentStart = hit + delimiter.size();
  }
  if (segmentStart < text.size()) segments.emplace_back(text.substr(segmentStart));
  return segments;
}

Text TrimSpaces(std::string_view text) {
  const Byte* p = Data(text);
  const std::size_t n = text.size();
  auto blankWidth = [&](std::size_t i) -> std::size_t {
    if (p[i] == 0x20) return 1;
    if (p[i] == 0xA1 && i + 1 < n && p[i + 1] == 0xA1) return 2;
    return 0;
  };
  std::size_t begin = 0;
  while (begin < n) {
    const std::size_t w = blankWidth(begin);
    if (w == 0) break;
    begin += w;
  }
  // The end is found by characters, so a trailing A1 A1 that is not a character of its
  // own (the second byte of one pair and a cut lead byte) stays.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < n) {
    const std::size_t w = blankWidth(i);
    if (w != 0) {
      i += w;
      continue;
    }
    if (!IsHighByte(p[i])) {
      // An ASCII run that holds no blank moves in one step.
      std::size_t j = i + 1;
      while (j < n && !IsHighByte(p[j]) && p[j] != 0x20) ++j;
      i = j;
    } else {
      i = std::min(i + 2, n);
    }
    end = i;
  }
  return Text(text.substr(begin, end - begin));
}

Text ReplaceText(std::string_view text, std::string_view find, std::string_view replacement,
                 LetterCase letters) {
  if (text.empty() || find.empty()) return Text(text);
  const bool ignoreCase = letters == LetterCase::kIgnore;
  Text out;
  std::size_t copied = 0;
  for (;;) {
    const std::size_t hit = FindFrom(text, find, copied, ignoreCase);
    if (hit == kNone) break;
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, hit - copied));
    out.append(replacement);
    copied = hit + find.size();
  }
  if (copied == 0) return Text(text);
  out.append(text.substr(copied));
  return out;
}

Text ToUpperAscii(std::string_view text) {
  Text out(text);
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n;) {
    const Byte c = static_cast<Byte>(out[i]);
    if (IsHighByte(c)) {
      i += 2;  // a cut lead byte at the end is copied as it is
    } else {
      out[i] = UpperAscii(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

}  // namespace xhs
