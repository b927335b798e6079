// UnescapeUnicode and StreamUnicodeToAnsi over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/codepage.hpp"
#include "text/escape.hpp"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Printable ASCII that neither the literal nor unescape nor the protection touches.
bool IsInert(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E || c == '\\' || c == '%' || c == '\'') return false;
  }
  return text.find("{$}") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const xhs::Text answer = xhs::UnescapeUnicode(text);
  Check(answer.find('\0') == xhs::Text::npos);
  // Every escape and placeholder is at least as long as what it stands for. Not so for a
  // malformed byte sequence, or after 80: the conversion reads it as the euro sign alone,
  // the scan by characters as a lead byte, so the restoring may not see a ’ behind it.
  if (text.find('\x80') == std::string_view::npos &&
      xhs::Utf16ToCp936(xhs::Cp936ToUtf16(text)) == text) {
    Check(answer.size() <= text.size());
  }
  if (IsInert(text)) Check(answer == text);

  // Decoded a piece at a time, the pieces joined are the whole answer.
  const std::size_t pieceBytes = size > 0 ? data[0] % 48 + 1 : 1;
  xhs::Text joined;
  xhs::UnescapeUnicodeInPieces(text, pieceBytes, [&](std::string_view piece) {
    joined += piece;
    return true;
  });
  Check(joined == answer);

  const xhs::Text streamed = xhs::StreamUnicodeToAnsi(xhs::Bytes(data, data + size));
  Check(streamed.find('\0') == xhs::Text::npos);
  return 0;
}
