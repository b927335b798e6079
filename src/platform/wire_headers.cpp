#include "platform/wire_headers.hpp"

#include <algorithm>

#include "platform/transfer_policy.hpp"
#include "text/ascii.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

std::string_view HeaderName(std::string_view line) {
  return line.substr(0, line.find(':'));
}

// A line as libcurl's list takes it: "Name;" sends the header with an empty value.
std::string LibcurlForm(const std::string& line) {
  std::size_t colon = line.find(':');
  std::string_view value = std::string_view(line).substr(colon + 1);
  if (value.find_first_not_of(" \t") == std::string_view::npos) {
    return line.substr(0, colon) + ";";
  }
  return line;
}

}  // namespace

std::optional<std::vector<std::string>> RequestHeaderLines(std::string_view block) {
  std::vector<std::string> lines;
  // Split as text, two-byte characters kept whole, as the block was assembled.
  for (const Text& line : SplitText(block, "\r\n")) {
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos ||
        line.find_first_of("\r\n") != std::string::npos) {
      return std::nullopt;
    }
    for (char c : std::string_view(line).substr(0, colon)) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> LinesForHop(const std::vector<std::string>& lines, HopFacts hop) {
  std::vector<std::string> sent;
  for (const std::string& line : lines) {
    if (SendsHeaderOnHop(LowerAsciiText(HeaderName(line)), hop)) {
      sent.push_back(line);
    }
  }
  return sent;
}

LibcurlHeaderList LibcurlHeadersForHop(const std::vector<std::string>& given, HopFacts hop,
                                       bool engineHoldsCookies) {
  std::vector<std::string> lines;
  lines.reserve(given.size());
  for (const std::string& line : given) lines.push_back(LibcurlForm(line));
  auto has = [&](std::string_view name) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return LowerAsciiText(HeaderName(line)) == LowerAsciiText(name) ||
             LowerAsciiText(line.substr(0, line.find(';'))) == LowerAsciiText(name);
    });
  };
  LibcurlHeaderList list;
  // A request carries one Cookie line: the block's lines joined where the first stood.
  std::vector<std::string> cookieLines;
  std::size_t cookieAt = 0;
  for (const std::string& line : lines) {
    std::string name = LowerAsciiText(HeaderName(line.substr(0, line.find(';'))));
    if (!SendsHeaderOnHop(name, hop)) continue;
    if (name == "cookie") {
      if (line.find(':') == std::string::npos) continue;  // "Cookie;": no value
      if (cookieLines.empty()) cookieAt = list.lines.size();
      cookieLines.push_back(line);
      continue;
    }
    list.lines.push_back(line);
  }
  std::string cookies;
  for (const std::string& line : cookieLines) {
    std::string_view value = std::string_view(line).substr(line.find(':') + 1);
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    if (!cookies.empty()) cookies += "; ";
    cookies += value;
  }
  // With cookies of its own for this hop libcurl writes a second Cookie line, unless it
  // writes the one line itself: its cookies, then the block's.
  if (!cookies.empty() && engineHoldsCookies) {
    list.engineCookies = cookies;
  } else if (!cookies.empty()) {
    list.lines.insert(list.lines.begin() + static_cast<std::ptrdiff_t>(cookieAt),
                      cookieLines.size() == 1 ? cookieLines[0] : "Cookie: " + cookies);
  }
  for (std::string_view name : {"Accept", "Expect", "Content-Type", "Proxy-Connection"}) {
    if (!has(name)) list.lines.push_back(std::string(name) + ":");
  }
  return list;
}

}  // namespace xhs
