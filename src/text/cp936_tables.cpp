#include "text/cp936_tables.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "text/codepage.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xhs {

namespace {

constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kLastLead = 0xFE;
constexpr unsigned kFirstTrail = 0x40;
constexpr unsigned kLastTrail = 0xFE;

// A noncharacter: one lookup then tells a pair from anything else, and a pair that
// decoded to it would only take the slower, checked way.
constexpr char16_t kNoPair = 0xFFFF;

constexpr bool IsTrailByte(unsigned byte) {
  return byte >= kFirstTrail && byte <= kLastTrail && byte != 0x7F;
}
constexpr auto kTrail = [] {
  std::array<bool, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = IsTrailByte(b);
  return table;
}();
bool IsTrail(unsigned byte) {
  return kTrail[byte];
}

struct Tables {
  // The unit for each byte read alone (a lead byte alone is "?").
  std::array<char16_t, 256> single{};
  // [lead - 0x81][trail - 0x40]: the unit for a lead byte with a trail byte.
  std::array<std::array<char16_t, kLastTrail - kFirstTrail + 1>, kLastLead - kFirstLead + 1> pair{};
  // The same by lead << 8 | trail; kNoPair for any other two bytes.
  std::array<char16_t, 0x10000> byPair{};
  // Per unit: one byte when below 0x100, else lead << 8 | trail.
  std::array<uint16_t, 0x10000> narrow{};
};

std::unique_ptr<Tables> BuildTables() {
  auto t = std::make_unique<Tables>();
  for (unsigned b = 0; b < 256; ++b) {
    const std::u16string unit = Cp936ToUtf16(std::string(1, static_cast<char>(b)));
    t->single[b] = unit.size() == 1 ? unit[0] : u'?';
  }
  for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead) {
    std::string row;
    for (unsigned trail = kFirstTrail; trail <= kLastTrail; ++trail) {
      if (!IsTrail(trail)) continue;
      row.push_back(static_cast<char>(lead));
      row.push_back(static_cast<char>(trail));
    }
    // Each pair is one character or one replacement; convert pair by pair if not.
    const std::u16string units = Cp936ToUtf16(row);
    size_t k = 0;
    for (unsigned trail = kFirstTrail; trail <= kLastTrail; ++trail) {
      if (!IsTrail(trail)) continue;
      char16_t unit;
      if (units.size() == row.size() / 2) {
        unit = units[k++];
      } else {
        const std::u16string one = Cp936ToUtf16(row.substr(2 * k++, 2));
        unit = one.size() == 1 ? one[0] : u'?';
      }
      t->pair[lead - kFirstLead][trail - kFirstTrail] = unit;
    }
  }
  // Encoding is the inverse of decoding: every character code page 936 has comes from one
  // byte sequence, and the one-byte forms win over any pair.
  t->narrow.fill('?');
  for (unsigned lead = kLastLead; lead >= kFirstLead; --lead) {
    for (unsigned trail = kLastTrail; trail >= kFirstTrail; --trail) {
      if (!IsTrail(trail)) continue;
      const char16_t unit = t->pair[lead - kFirstLead][trail - kFirstTrail];
      if (unit != u'?') t->narrow[unit] = static_cast<uint16_t>(lead << 8 | trail);
    }
  }
  for (unsigned b = 0x80; b < 256; ++b) {
    if (t->single[b] != u'?') t->narrow[t->single[b]] = static_cast<uint16_t>(b);
  }
  for (unsigned b = 0; b < 0x80; ++b) t->narrow[b] = static_cast<uint16_t>(b);
  // A surrogate would break the regular expression's promise of well-formed UTF-16.
  for (auto& row : t->pair) {
    for (char16_t& unit : row) {
      if (unit >= 0xD800 && unit <= 0xDFFF) unit = u'?';
    }
  }
  t->byPair.fill(kNoPair);
  for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead) {
    for (unsigned trail = kFirstTrail; trail <= kLastTrail; ++trail) {
      if (!IsTrail(trail)) continue;
      t->byPair[lead << 8 | trail] = t->pair[lead - kFirstLead][trail - kFirstTrail];
    }
  }
  return t;
}

const Tables& GetTables() {
  static const std::unique_ptr<Tables> tables = BuildTables();
  return *tables;
}

}  // namespace

std::u16string WidenCp936(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  out.resize(WidenCp936(text, out.data()));
  return out;
}

size_t WidenCp936(std::string_view text, char16_t* units) {
  const Tables& t = GetTables();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  char16_t* o = units;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // ASCII sixteen bytes at a time. A block is widened whole even when it holds other
    // bytes (there is room: never more units than bytes), and only its ASCII head is kept.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (mask != 0) {
        const int head = __builtin_ctz(mask);
        i += head;
        o += head;
        break;
      }
      i += 16;
      o += 16;
    }
#endif
    while (i < n && in[i] < 0x80) *o++ = in[i++];
    // A run of other characters, as Chinese text comes. The branches, unlike a step read
    // from a table, let the processor run ahead over a run of pairs; two at a time while
    // both are whole pairs, which one lookup each tells.
    while (i + 3 < n && (in[i] & in[i + 2]) >= 0x80) {
      const char16_t first = t.byPair[in[i] << 8 | in[i + 1]];
      const char16_t second = t.byPair[in[i + 2] << 8 | in[i + 3]];
      if (first == kNoPair || second == kNoPair) break;
      o[0] = first;
      o[1] = second;
      o += 2;
      i += 4;
    }
    while (i + 1 < n && in[i] >= 0x80) {
      const unsigned b = in[i];
      const char16_t unit = t.byPair[b << 8 | in[i + 1]];
      if (unit != kNoPair || (b >= kFirstLead && b <= kLastLead && IsTrail(in[i + 1]))) {
        *o++ = unit;
        i += 2;
      } else {
        *o++ = t.single[b];
        ++i;
      }
    }
    if (i + 1 == n && in[i] >= 0x80) *o++ = t.single[in[i++]];
  }
  return static_cast<size_t>(o - units);
}

size_t Cp936UnitCount(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t pairs = 0;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (mask != 0) {
        i += static_cast<size_t>(__builtin_ctz(mask));
        break;
      }
      i += 16;
    }
#endif
    while (i < n && in[i] < 0x80) ++i;
    // The same pairing as WidenCp936: a lead byte takes any trail byte after it.
    while (i < n && in[i] >= 0x80) {
      if (i + 1 < n && in[i] >= kFirstLead && in[i] <= kLastLead && IsTrail(in[i + 1])) {
        ++pairs;
        i += 2;
      } else {
        ++i;
      }
    }
  }
  return n - pairs;
}

Text NarrowToCp936(std::u16string_view units) {
  Text out(2 * units.size(), '\0');
  out.resize(NarrowToCp936(units, out.data()));
  return out;
}

size_t NarrowToCp936(std::u16string_view units, char* bytes) {
  const Tables& t = GetTables();
  char* o = bytes;
  const size_t n = units.size();
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Runs of non-zero ASCII, eight units at a time.
    while (i + 8 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + i));
      const __m128i zero = _mm_setzero_si128();
      const __m128i ascii =
          _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
      const __m128i nul = _mm_cmpeq_epi16(v, zero);
      if (_mm_movemask_epi8(_mm_andnot_si128(nul, ascii)) != 0xFFFF) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
      i += 8;
      o += 8;
    }
    if (i >= n) break;
#endif
    const char16_t u = units[i];
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDFFF) {
      // A pair is one character code page 936 lacks; a lone half is one too.
      const bool pair =
          u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
      *o++ = '?';
      i += pair ? 2 : 1;
      continue;
    }
    const uint16_t code = t.narrow[u];
    if (code < 0x100) {
      *o++ = static_cast<char>(code);
    } else {
      *o++ = static_cast<char>(code >> 8);
      *o++ = static_cast<char>(code & 0xFF);
    }
    ++i;
  }
  return static_cast<size_t>(o - bytes);
}

}  // namespace xhs
