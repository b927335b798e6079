#include "text/codepage.hpp"

#include <bit>
#include <cerrno>
#include <cstring>

#include "text/converter_iconv.hpp"
#include "text/utf8.hpp"

namespace xhs {
namespace {

using Byte = unsigned char;

constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr const char* kNativeUtf16 = kLittleEndian ? "UTF-16LE" : "UTF-16BE";

// In the order of ConverterFor's descriptors.
enum class Direction {
  kCp936ToUtf16Le,
  kCp936ToUtf16,
  kUtf16LeToCp936,
  kUtf16ToCp936,
  kCp936ToUtf8,
  kUtf8ToCp936
};

// One open descriptor per direction and thread: a descriptor keeps state between calls.
IconvConverter& ConverterFor(Direction direction) {
  thread_local IconvConverter converters[] = {
      {"UTF-16LE", "CP936"},   {kNativeUtf16, "CP936"}, {"CP936", "UTF-16LE"},
      {"CP936", kNativeUtf16}, {"UTF-8", "CP936"},      {"CP936", "UTF-8"},
  };
  return converters[static_cast<std::size_t>(direction)];
}

inline bool IsTrailByte(Byte b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

// How many input bytes one rejected code page 936 sequence spans: a lead byte with a byte
// that could follow it is one undefined pair; anything else is one bad byte.
std::size_t RejectedCp936(const Byte* p, std::size_t left) {
  if (left >= 2 && p[0] >= 0x81 && p[0] <= 0xFE && IsTrailByte(p[1])) return 2;
  return 1;
}

template <bool kLittle>
std::size_t RejectedUtf16(const Byte* p, std::size_t left) {
  auto unit = [&](std::size_t i) -> unsigned {
    return kLittle ? (p[i] | (p[i + 1] << 8)) : ((p[i] << 8) | p[i + 1]);
  };
  // A whole pair the target lacks is one character, hence one replacement.
  if (left >= 4) {
    const unsigned high = unit(0);
    const unsigned low = unit(2);
    if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) return 4;
  }
  return left >= 2 ? 2 : left;
}

// A character the target lacks is replaced whole; a malformed sequence by its longest
// valid beginning (at least one byte), as Unicode recommends.
std::size_t RejectedUtf8(const Byte* p, std::size_t left) {
  bool complete = false;
  return Utf8SequenceLength(p, left, &complete);
}

using RejectedLength = std::size_t (*)(const Byte*, std::size_t);

// Converts in as few iconv calls as the input allows: iconv runs over the whole input and
// stops only where it rejects a sequence, which becomes one replacement.
template <class Container>
void Convert(Direction direction, const void* input, std::size_t inputBytes, Container& out,
             std::size_t outputBytes, std::string_view replacement, RejectedLength rejected) {
  using Unit = typename Container::value_type;
  out.clear();
  IconvConverter& converter = ConverterFor(direction);
  if (!converter.Ok() || inputBytes == 0) return;
  converter.Reset();
  iconv_t cd = converter.Get();

  out.resize((outputBytes + sizeof(Unit) - 1) / sizeof(Unit));
  char* inPtr = const_cast<char*>(static_cast<const char*>(input));
  std::size_t inLeft = inputBytes;
  std::size_t used = 0;
  auto room = [&] { return out.size() * sizeof(Unit) - used; };
  auto grow = [&](std::size_t atLeast) {
    out.resize(out.size() + (atLeast + sizeof(Unit) - 1) / sizeof(Unit) + out.size() / 2 + 16);
  };
  while (inLeft > 0) {
    char* base = reinterpret_cast<char*>(out.data());
    char* outPtr = base + used;
    std::size_t outLeft = room();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    used = static_cast<std::size_t>(outPtr - base);
    if (result != static_cast<std::size_t>(-1)) break;
    if (error == E2BIG) {
      grow(16);
      continue;
    }
    if (error != EILSEQ && error != EINVAL) break;
    const std::size_t skip =
        std::min(rejected(reinterpret_cast<const Byte*>(inPtr), inLeft), inLeft);
    inPtr += skip;
    inLeft -= skip;
    if (room() < replacement.size()) grow(replacement.size());
    std::memcpy(reinterpret_cast<char*>(out.data()) + used, replacement.data(), replacement.size());
    used += replacement.size();
  }
  out.resize(used / sizeof(Unit));
  // The room made for the worst case is given back when most of it went unused.
  if (out.capacity() > 2 * out.size() + 64) out.shrink_to_fit();
}

constexpr std::string_view kQuestionLe{"?\0", 2};
constexpr std::string_view kQuestionNative =
    kLittleEndian ? std::string_view{"?\0", 2} : std::string_view{"\0?", 2};

}  // namespace

Bytes AnsiToUnicode(std::string_view text, bool dropTerminator) {
  // The text ends at its first zero byte, as a C string would.
  if (const void* zero = std::memchr(text.data(), 0, text.size())) {
    text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()));
  }
  Bytes out;
  if (text.empty()) return out;
  Convert(Direction::kCp936ToUtf16Le, text.data(), text.size(), out, 2 * text.size() + 2,
          kQuestionLe, RejectedCp936);
  if (out.empty()) return out;
  if (!dropTerminator) out.insert(out.end(), {0, 0});
  return out;
}

Text UnicodeToAnsi(const Bytes& buffer) {
  const std::size_t units = buffer.size() / 2;
  std::size_t length = 0;
  // Four units at a time until a word holds a zero unit.
  constexpr std::uint64_t kLow = 0x0001000100010001;
  constexpr std::uint64_t kHigh = 0x8000800080008000;
  for (std::uint64_t word; length + 4 <= units; length += 4) {
    std::memcpy(&word, buffer.data() + 2 * length, sizeof word);
    if (((word - kLow) & ~word & kHigh) != 0) break;
  }
  while (length < units && (buffer[2 * length] | buffer[2 * length + 1]) != 0) ++length;
  Text out;
  Convert(Direction::kUtf16LeToCp936, buffer.data(), 2 * length, out, 2 * length, "?",
          RejectedUtf16<true>);
  return out;
}

std::u16string Cp936ToUtf16(std::string_view text) {
  std::u16string out;
  Convert(Direction::kCp936ToUtf16, text.data(), text.size(), out, 2 * text.size(), kQuestionNative,
          RejectedCp936);
  return out;
}

Text Utf16ToCp936(std::u16string_view units) {
  units = units.substr(0, units.find(u'\0'));
  Text out;
  Convert(Direction::kUtf16ToCp936, units.data(), 2 * units.size(), out, 2 * units.size(), "?",
          RejectedUtf16<kLittleEndian>);
  return out;
}

std::string Cp936ToUtf8(std::string_view text) {
  std::string out;
  Convert(Direction::kCp936ToUtf8, text.data(), text.size(), out, 3 * text.size(), "?",
          RejectedCp936);
  return out;
}

Text Utf8ToCp936(std::string_view utf8) {
  Text out;
  Convert(Direction::kUtf8ToCp936, utf8.data(), utf8.size(), out, utf8.size(), "?", RejectedUtf8);
  return out;
}

}  // namespace xhs
