#include "http/headers.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "text/cp936_tables.hpp"
#include "text/text_extract.hpp"
#include "text/text_search.hpp"

namespace xhs {

Text NormalizeHeaderNames(std::string_view block) {
  Text result;
  for (const Text& line : SplitText(block, "\r\n")) {
    Position colon = FindText(line, ":");
    if (colon == kNotFound) continue;
    auto nameLength = static_cast<std::size_t>(colon - 1);
    // By characters: a "-" that is the second byte of a two-byte character starts no word.
    bool wordStart = true;
    for (std::size_t i = 0; i < nameLength; ++i) {
      const char c = line[i];
      if (IsHighByte(c)) {
        result.append(line, i, std::min<std::size_t>(2, nameLength - i));
        ++i;
        wordStart = false;
        continue;
      }
      result += wordStart ? UpperAscii(c) : c;
      wordStart = c == '-';
    }
    result.append(line, nameLength);
    result += "\r\n";
  }
  if (!result.empty()) result.resize(result.size() - 2);
  return result;
}

Text GetHeaderValue(std::string_view block, std::string_view name) {
  for (const Text& line : SplitText(block, "\r\n")) {
    if (std::string_view(line).substr(0, name.size()) != name) continue;
    Text marker(name);
    marker += ": ";
    return TextRightOf(line, marker);
  }
  return {};
}

Text WellFormedHeaderBlock(std::string_view block) {
  Text wellFormed;
  wellFormed.reserve(block.size());
  while (true) {
    const std::size_t end = block.find("\r\n");
    // Through the tables and back: what survives is exactly the characters.
    wellFormed += NarrowToCp936(WidenCp936(block.substr(0, end)));
    if (end == std::string_view::npos) break;
    wellFormed += "\r\n";
    block.remove_prefix(end + 2);
  }
  return wellFormed;
}

}  // namespace xhs
