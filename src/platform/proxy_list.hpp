#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xhs {

// One entry of a proxy list, "[<scheme>=][http://]<server>[:<port>]".
struct ProxyEntry {
  std::string scheme;  // lower case; empty: for every scheme
  std::string server;  // with its port, without "http://"
  bool operator==(const ProxyEntry&) const = default;
};

// The entries of a list apart by ";" or white space, empty ones skipped; nullopt when an
// entry names a proxy other than an HTTP one, which no transport of ours speaks to.
std::optional<std::vector<ProxyEntry>> ParseProxyList(std::string_view list);

// The proxy for a request of the scheme ("http" or "https"): the entry named for it, else
// the first one for every scheme; none means a direct connection.
const ProxyEntry* ProxyFor(const std::vector<ProxyEntry>& entries, std::string_view scheme);

}  // namespace xhs
