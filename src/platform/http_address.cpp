#include "platform/http_address.hpp"

#include <algorithm>
#include <cctype>

#include "platform/transfer_policy.hpp"
#include "text/ascii.hpp"
#include "text/codepage.hpp"
#include "text/request_target.hpp"

namespace xhs {

namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kLargestPort = 65535;

std::string WithoutFragment(std::string_view reference) {
  return std::string(reference.substr(0, reference.find('#')));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits only, at most kLargestPort; an empty port is the scheme's own.
std::optional<int> PortNumber(std::string_view digits, bool secure) {
  if (digits.empty()) return secure ? kHttpsPort : kHttpPort;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
    if (port > kLargestPort) return std::nullopt;
  }
  return port;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
  std::string output;
  std::string input(path);
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.erase(0, 3);
    } else if (input.rfind("./", 0) == 0 || input.rfind("/./", 0) == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0 || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      std::size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

bool HasScheme(std::string_view reference) {
  std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0 || reference.find_first_of("/?") < colon) {
    return false;
  }
  return std::isalpha(static_cast<unsigned char>(reference.front())) &&
         std::all_of(reference.begin(), reference.begin() + colon, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

}  // namespace

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool HttpAddress::SameHost(const HttpAddress& other) const {
  return EqualsIgnoringCase(host, other.host);
}

bool HttpAddress::SameOrigin(const HttpAddress& other) const {
  return secure == other.secure && SameHost(other) && port == other.port;
}

std::optional<HttpAddress> CrackAddress(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HttpAddress address;
  const std::string_view scheme = url.substr(0, colon);
  if (!IsTransferScheme(scheme)) return std::nullopt;
  address.secure = EqualsIgnoringCase(scheme, "https");
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  // The last "@" ends the user part, so a host is never taken from inside it.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const std::size_t split = userInfo.find(':');
    address.user = PercentDecoded(userInfo.substr(0, split));
    if (split != std::string_view::npos)
      address.password = PercentDecoded(userInfo.substr(split + 1));
    authority.remove_prefix(at + 1);
  }
  std::size_t hostEnd = authority.find(':');
  if (authority.starts_with('[')) {
    hostEnd = authority.find(']');
    if (hostEnd == std::string_view::npos) return std::nullopt;
    ++hostEnd;
    if (hostEnd < authority.size() && authority[hostEnd] != ':') return std::nullopt;
  }
  address.host = std::string(authority.substr(0, hostEnd));
  if (address.host.empty() || address.host == "[]") return std::nullopt;
  const std::string_view digits =
      hostEnd < authority.size() ? authority.substr(hostEnd + 1) : std::string_view();
  const std::optional<int> port = PortNumber(digits, address.secure);
  if (!port) return std::nullopt;
  address.port = *port;

  address.target = EscapeRequestTarget(WithoutFragment(rest.substr(authorityEnd)));
  if (address.target.empty() || address.target.front() != '/')
    address.target = '/' + address.target;
  return address;
}

std::optional<std::string> RequestTargetOf(std::string_view objectName) {
  // A fragment names a place in the answer; it is never part of the request.
  std::string_view target = objectName.substr(0, objectName.find('#'));
  if (target.empty() || target.front() != '/') return std::nullopt;
  return EscapeRequestTarget(Cp936ToUtf8(target));
}

std::string UrlOf(const HttpAddress& address) {
  const bool defaultPort = address.port == (address.secure ? kHttpsPort : kHttpPort);
  std::string url = (address.secure ? "https://" : "http://") + address.host;
  if (!defaultPort) url.append(":").append(std::to_string(address.port));
  return url + address.target;
}

std::optional<HttpAddress> ResolveLocation(const HttpAddress& from, std::string_view location) {
  std::string reference = WithoutFragment(location);
  if (HasScheme(reference)) return CrackAddress(reference);
  std::string scheme = from.secure ? "https:" : "http:";
  if (reference.rfind("//", 0) == 0) return CrackAddress(scheme + reference);
  std::string path = from.target.substr(0, from.target.find('?'));
  std::string merged;
  if (reference.empty()) {
    merged = from.target;
  } else if (reference.front() == '/') {
    merged = reference;
  } else if (reference.front() == '?') {
    merged = path + reference;
  } else {
    merged = path.substr(0, path.rfind('/') + 1) + reference;
  }
  std::size_t query = merged.find('?');
  std::string mergedPath = RemoveDotSegments(merged.substr(0, query));
  if (mergedPath.empty() || mergedPath.front() != '/') mergedPath = '/' + mergedPath;
  std::string authority = from.host + ":" + std::to_string(from.port);
  return CrackAddress(scheme + "//" + authority + mergedPath +
                      (query == std::string::npos ? std::string() : merged.substr(query)));
}

}  // namespace xhs
