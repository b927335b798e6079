/*
 * Each byte is judged alone, so a multi-byte UTF-8 character becomes one %XX per byte.
 */
#include "text/request_target.hpp"

namespace xhs {

std::string EscapeRequestTarget(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(utf8.size());
  // Unsigned, so that c >> 4 stays within 0-15 as an index into kHex.
  for (unsigned char c : utf8) {
    bool plain =
        c > 0x20 && c < 0x7F &&
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

}  // namespace xhs
