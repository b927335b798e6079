/*
 * Writes the results of WidenCp936 and NarrowToCp936 as text, one line per input in a fixed order,
 * so that two dumps can be compared line by line. For example, the bytes D6 D0 give "W D6D0:
 * 4E2D".
 */
#include "text/cp936_dump.hpp"

#include <cstdio>

#include "text/cp936_tables.hpp"

namespace xhs::test {

namespace {

void AppendHex(std::string& out, unsigned value, int digits) {
  char buffer[8];
  // The width comes from digits, so 7 with four digits is written as "0007".
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  out += buffer;
}

void AppendWidened(std::string& out, const std::string& text) {
  out += "W ";
  // unsigned char matters: a signed 0xD6 would widen to FFFFFFD6.
  for (unsigned char byte : text) AppendHex(out, byte, 2);
  out += ':';
  for (char16_t unit : WidenCp936(text)) {
    out += ' ';
    AppendHex(out, unit, 4);
  }
  out += '\n';
}

}  // namespace

std::string Cp936TableDump() {
  std::string out;
  out.reserve(4 << 20);
  for (unsigned a = 0; a < 256; ++a) AppendWidened(out, std::string(1, static_cast<char>(a)));
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      AppendWidened(out, std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // Surrogate values are included, each converted as a lone unit.
  for (unsigned u = 0; u < 0x10000; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    out += "N ";
    AppendHex(out, u, 4);
    out += ':';
    for (unsigned char byte : NarrowToCp936(std::u16string_view(&unit, 1))) {
      out += ' ';
      AppendHex(out, byte, 2);
    }
    out += '\n';
  }
  return out;
}

}  // namespace xhs::test
