#include "http/headers.hpp"

#include "text/text_extract.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

Text NormalizeHeaderNames(std::string_view block) {
  Text result;
  for (const Text& line : SplitText(block, "\r\n")) {
    Position colon = FindText(line, ":");
    if (colon == kNotFound) continue;
    auto nameLength = static_cast<std::size_t>(colon - 1);
    for (std::size_t i = 0; i < nameLength; ++i) {
      bool wordStart = i == 0 || line[i - 1] == '-';
      result += wordStart ? UpperAscii(line[i]) : line[i];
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

}  // namespace xhs
