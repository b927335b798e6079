#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "text/charsets.hpp"

#include "text/ascii.hpp"
#include "text/converter_iconv.hpp"

namespace xhs {

namespace {

// Names that pages declare after Windows' habits, in the spelling iconv knows.
std::string IconvName(std::string_view charset) {
  const std::string lower = LowerAsciiText(charset);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kAliases{{
      {"unicode", "UTF-16LE"},
      {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"ks_c_5601-1987", "CP949"},
      {"x-sjis", "SHIFT_JIS"},
      {"x-euc-jp", "EUC-JP"},
      {"x-cp20936", "GB2312"},
      {"windows-874", "CP874"},
      {"x-mac-chinesesimp", "GB2312"},
  }};
  for (const auto& [alias, name] : kAliases) {
    if (lower == alias) return std::string(name);
  }
  return lower;
}

// The byte length of the one character at in, 0 when the bytes there start none; and
// whether that character is a byte-order mark. probe converts to UTF-32LE.
std::size_t CharacterLength(const IconvConverter& probe, const char* in, std::size_t left,
                            bool* isByteOrderMark = nullptr) {
  probe.Reset();
  char* input = const_cast<char*>(in);
  std::size_t inputLeft = left;
  std::array<char, 4> unit{};
  char* output = unit.data();
  std::size_t outputLeft = unit.size();
  // Room for exactly one character: it stops behind the first one, or fails on none.
  iconv(probe.Get(), &input, &inputLeft, &output, &outputLeft);
  std::size_t consumed = outputLeft == 0 ? left - inputLeft : 0;
  if (isByteOrderMark) {
    *isByteOrderMark = consumed > 0 && std::memcmp(unit.data(), "\xFF\xFE\0\0", 4) == 0;
  }
  return consumed;
}

}  // namespace

std::optional<Text> DecodeCharset(const Bytes& bytes, std::string_view charset) {
  std::string name = IconvName(charset);
  if (name.empty()) return std::nullopt;
  IconvConverter convert("CP936", name.c_str());
  IconvConverter probe("UTF-32LE", name.c_str());
  if (!convert.Ok() || !probe.Ok()) return std::nullopt;

  char* input = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  std::size_t inputLeft = bytes.size();
  // A byte-order mark belongs to the encoding, not to the text.
  bool byteOrderMark = false;
  std::size_t first = CharacterLength(probe, input, inputLeft, &byteOrderMark);
  if (byteOrderMark) {
    input += first;
    inputLeft -= first;
  }

  // Room for as many bytes as came in: UTF-8 and the two-byte sets never grow in code page
  // 936, and a set that does grows the room as it goes.
  Text decoded;
  decoded.resize(bytes.size() + 16);
  std::size_t written = 0;
  while (inputLeft > 0) {
    char* output = decoded.data() + written;
    std::size_t outputLeft = decoded.size() - written;
    std::size_t answer = iconv(convert.Get(), &input, &inputLeft, &output, &outputLeft);
    written = decoded.size() - outputLeft;
    if (answer != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      decoded.resize(decoded.size() * 2);
      continue;
    }
    // A character code page 936 lacks, or a byte that starts no character: one "?" for
    // it. A character cut off by the end of the body: one "?" for the rest.
    bool cut = errno == EINVAL;
    std::size_t skip =
        cut ? inputLeft : std::max<std::size_t>(CharacterLength(probe, input, inputLeft), 1);
    input += skip;
    inputLeft -= skip;
    if (written + 1 > decoded.size()) decoded.resize(decoded.size() * 2 + 1);
    decoded[written++] = '?';
    convert.Reset();
  }
  // Flush a stateful encoding's closing sequence.
  while (true) {
    char* output = decoded.data() + written;
    std::size_t outputLeft = decoded.size() - written;
    std::size_t answer = iconv(convert.Get(), nullptr, nullptr, &output, &outputLeft);
    written = decoded.size() - outputLeft;
    if (answer != static_cast<std::size_t>(-1) || errno != E2BIG) break;
    decoded.resize(decoded.size() * 2);
  }
  decoded.resize(written);
  // The decoded text, like any text, ends at its first zero character.
  if (std::size_t zero = decoded.find('\0'); zero != Text::npos) decoded.resize(zero);
  return decoded;
}

}  // namespace xhs
