#include "http/prepare.hpp"

#include <array>

#include "http/headers.hpp"
#include "platform/transfer_policy.hpp"
#include "text/ascii.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

bool IsHostByte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  constexpr std::string_view kForbidden = "\"<>\\^`{|}/?#@[]%:";
  return kForbidden.find(static_cast<char>(c)) == std::string_view::npos;
}

bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // An IPv6 literal: hexadecimal digits, colons and dots between brackets.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!IsHostByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

struct DefaultHeader {
  std::string_view test;
  std::string_view line;
  bool postOnly;
};

constexpr std::array<DefaultHeader, 6> kDefaultHeaders{{
    {"User-Agent: ",
     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n",
     false},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*\r\n", false},
    {"Accept-Encoding: ", "Accept-Encoding: identity\r\n", false},
    {"Accept-Language: ", "Accept-Language: zh-cn\r\n", false},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded\r\n", true},
    {"Cache-Control: ", "Cache-Control: no-cache\r\n", false},
}};

}  // namespace

std::optional<UrlParts> SplitUrl(std::string_view url) {
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  std::string_view scheme = url.substr(0, schemeEnd);
  if (!IsTransferScheme(scheme)) return std::nullopt;
  parts.secure = EqualsIgnoringCase(scheme, "https");

  std::string_view rest = url.substr(schemeEnd + 3);
  std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail =
      authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }

  if (authority.empty()) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  std::size_t colon = authority.front() == '[' ? authority.find("]:") : authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::size_t hostLength = authority.front() == '[' ? colon + 1 : colon;
    host = authority.substr(0, hostLength);
    port = authority.substr(hostLength + 1);
  }
  if (!ValidHost(host)) return std::nullopt;
  parts.host = Text(host);

  parts.port = parts.secure ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    parts.port = value;
  }

  // Without a path the query and fragment are not sent either.
  std::size_t pathLength = tail.find_first_of("?#");
  if (tail.empty() || pathLength == 0) {
    parts.objectName.assign(1, '/');
  } else {
    parts.objectName = Text(tail);
  }
  return parts;
}

Text VerbOf(HttpMethod method) {
  constexpr std::array<const char*, 8> kVerbs{"GET",     "POST",   "HEAD",  "PUT",
                                              "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  const int number = static_cast<int>(method);
  if (number < 0 || number >= static_cast<int>(kVerbs.size())) return "GET";
  return kVerbs[static_cast<std::size_t>(number)];
}

Text AssembleHeaderBlock(const WebRequestParams& params) {
  Text block;
  if (!params.extraHeaders.empty()) block = params.extraHeaders + "\r\n";

  if (params.completeHeaders) {
    for (const DefaultHeader& row : kDefaultHeaders) {
      if (row.postOnly && params.method != HttpMethod::kPost) continue;
      if (FindText(block, row.test, 1, LetterCase::kIgnore) == kNotFound) block += row.line;
    }
  }

  if (params.normalizeHeaders) block = NormalizeHeaderNames(block);

  if (FindText(block, "Connection") != kNotFound &&
      GetHeaderValue(block, "Connection") == "keep-alive") {
    block = ReplaceText(block, "Connection: keep-alive\r\n");
  }

  if (FindText(block, "Cookie:", 1, LetterCase::kIgnore) == kNotFound &&
      !params.sendCookies.empty()) {
    if (FindText(params.sendCookies, "Cookie:", 1, LetterCase::kIgnore) != kNotFound) {
      block.append("\r\n").append(params.sendCookies).append("\r\n");
    } else {
      block.append("\r\nCookie: ").append(params.sendCookies).append("\r\n");
    }
  }
  return block;
}

std::optional<PreparedRequest> PrepareRequest(const WebRequestParams& params) {
  std::optional<UrlParts> url = SplitUrl(params.url);
  if (!url) return std::nullopt;

  PreparedRequest request;
  request.url = std::move(*url);
  if (!params.proxy.empty()) {
    request.proxyName = request.url.secure ? params.proxy : Text("http=").append(params.proxy);
  }
  request.timeoutMilliseconds = params.timeoutSeconds > 0
                                    ? std::int64_t{params.timeoutSeconds} * 1000
                                    : std::chrono::milliseconds(kDefaultTimeout).count();
  request.verb = VerbOf(params.method);
  if (!params.serverUser.empty() && !params.serverPassword.empty()) {
    request.serverCredentials = Credentials{params.serverUser, params.serverPassword};
  }
  if (!params.proxyUser.empty() && !params.proxyPassword.empty()) {
    request.proxyCredentials = Credentials{params.proxyUser, params.proxyPassword};
  }
  request.cookieHandling = !params.sendCookies.empty();
  request.noRedirect = params.noRedirect;
  request.headerBlock = AssembleHeaderBlock(params);
  if (!params.postBytes.empty()) {
    request.body = params.postBytes;
  } else {
    request.body = ToBytes(params.postText);
  }
  return request;
}

}  // namespace xhs
