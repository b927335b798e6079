#include "platform/proxy_list.hpp"

#include "text/ascii.hpp"

namespace xhs {

std::optional<std::vector<ProxyEntry>> ParseProxyList(std::string_view list) {
  std::vector<ProxyEntry> entries;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find_first_of("; \t\r\n", at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    ProxyEntry parsed;
    std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos) {
      parsed.scheme = LowerAsciiText(entry.substr(0, equals));
      entry.remove_prefix(equals + 1);
    }
    std::size_t slashes = entry.find("://");
    if (slashes != std::string_view::npos) {
      if (LowerAsciiText(entry.substr(0, slashes)) != "http") return std::nullopt;
      entry.remove_prefix(slashes + 3);
    }
    if (entry.empty()) continue;
    parsed.server = std::string(entry);
    entries.push_back(std::move(parsed));
  }
  return entries;
}

const ProxyEntry* ProxyFor(const std::vector<ProxyEntry>& entries, std::string_view scheme) {
  for (const ProxyEntry& entry : entries) {
    if (entry.scheme == scheme) return &entry;
  }
  for (const ProxyEntry& entry : entries) {
    if (entry.scheme.empty()) return &entry;
  }
  return nullptr;
}

}  // namespace xhs
