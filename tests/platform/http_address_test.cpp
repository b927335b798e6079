#include "platform/http_address.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>

#include "platform/async_request_winhttp.hpp"
#include "text/request_target.hpp"
#endif

namespace xhs {
namespace {

// An address spelled out in full, "" for none, so a table row states every part.
std::string Spelled(const std::optional<HttpAddress>& address) {
  if (!address) return "";
  std::string spelled = (address->secure ? "https " : "http ") + address->host + " " +
                        std::to_string(address->port) + " " + address->target;
  if (!address->user.empty() || !address->password.empty()) {
    spelled += " user=" + address->user + " password=" + address->password;
  }
  return spelled;
}

TEST(CrackAddress, TakesHttpAndHttpsAddressesApart) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host", "http host 80 /"},
      {"http://host/", "http host 80 /"},
      {"HTTP://Host:8080/p?q#f", "http Host 8080 /p?q"},
      {"Https://h:443/", "https h 443 /"},
      {"https://h/", "https h 443 /"},
      {"http://h:080/", "http h 80 /"},
      {"http://host:/x", "http host 80 /x"},
      {"http://host:0/", "http host 0 /"},
      {"http://host:65535/", "http host 65535 /"},
      // The query and the fragment end the host, with or without a path.
      {"http://host?q", "http host 80 /?q"},
      {"http://h:8080?x", "http h 8080 /?x"},
      {"http://host#f", "http host 80 /"},
      {"http://host/p#f?x", "http host 80 /p"},
      {"http://host?a/b@c/d", "http host 80 /?a/b@c/d"},
      {"http://host/a?b@c", "http host 80 /a?b@c"},
      {"http://us/er@host/", "http us 80 /er@host/"},
      // IPv6 literals keep their brackets.
      {"http://[::1]:8080/x", "http [::1] 8080 /x"},
      {"http://[::1]/", "http [::1] 80 /"},
      // The user part: percent-decoded, ended by the last "@", the password after the
      // first ":".
      {"http://user:pw@host/", "http host 80 / user=user password=pw"},
      {"http://user@host:81/x", "http host 81 /x user=user password="},
      {"http://u:p:q@h/", "http h 80 / user=u password=p:q"},
      {"http://a@b@host/x", "http host 80 /x user=a@b password="},
      {"http://%E4%B8%AD:p%40ss%zz@h/", "http h 80 / user=\xE4\xB8\xAD password=p@ss%zz"},
      {"http://@host/", "http host 80 /"},
      {"http://host#a@b/", "http host 80 /"},
      // The target as it goes on the wire; the host as written.
      {"https://host/a b", "https host 443 /a%20b"},
      {"http://h/%zz", "http h 80 /%zz"},
      {"http://host/a\\b", "http host 80 /a%5Cb"},
      {"http://\xE4\xB8\xAD.com/\xE8\xB7\xAF?q=\xE5\x80\xBC",
       "http \xE4\xB8\xAD.com 80 /%E8%B7%AF?q=%E5%80%BC"},
  };
  for (const auto& [url, spelled] : cases) EXPECT_EQ(Spelled(CrackAddress(url)), spelled) << url;
}

#ifdef _WIN32
// The address as WinHttp's own parser takes it apart, the target and the user part
// brought to the form CrackAddress gives them.
std::string SpelledByWinHttp(const char* url) {
  const std::wstring wide = WidenUtf8(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      parts.dwUserNameLength = parts.dwPasswordLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return "";
  const auto part = [](const wchar_t* text, DWORD length) {
    return text ? NarrowUtf8(std::wstring_view(text, length)) : std::string();
  };
  HttpAddress address;
  address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  address.host = part(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  std::string target = part(parts.lpszUrlPath, parts.dwUrlPathLength) +
                       part(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  address.target = EscapeRequestTarget(target.substr(0, target.find('#')));
  if (address.target.empty() || address.target.front() != '/') address.target.insert(0, "/");
  address.user = part(parts.lpszUserName, parts.dwUserNameLength);
  address.password = part(parts.lpszPassword, parts.dwPasswordLength);
  return Spelled(address);
}

// On the addresses a page or a server hands out, WinHttp's parser and ours agree. Wine's
// parser differs from what Windows documents for IPv6 literals (it gives "[" as the host)
// and for a query or fragment straight after the host (it takes them into the host), so
// those are not asked here; the table above holds them.
TEST(CrackAddress, AgreesWithWinHttpOnOrdinaryAddresses) {
  for (const char* url :
       {"http://host",
        "http://host/",
        "HTTP://Host:8080/p?q#f",
        "Https://h:443/",
        "https://h/",
        "http://h:080/",
        "http://host:/x",
        "http://host:0/",
        "http://host:65535/",
        "http://127.0.0.1:8080/note.html",
        "http://host/p#f?x",
        "http://host/a?b@c",
        "http://us/er@host/",
        "http://user:pw@host/",
        "http://user@host:81/x",
        "http://u:p:q@h/",
        "https://host/a b",
        "http://h/%zz",
        "http://host/a\\b",
        "http://\xE4\xB8\xAD.com/\xE8\xB7\xAF?q=\xE5\x80\xBC",
        "https://sns-webpic-qc.xhscdn.com/202405161455/0a1b2c/1040g008313!nd_dft_wlteh_webp_3",
        "http://host:65536/",
        "http://host:99999999999/",
        "ftp://x/",
        "file:///etc/passwd",
        "httpx://x/",
        " http://x/",
        "http:host/",
        "http:/host/",
        "http://"}) {
    EXPECT_EQ(Spelled(CrackAddress(url)), SpelledByWinHttp(url)) << url;
  }
}
#endif

TEST(CrackAddress, RefusesOtherSchemesAndBrokenAuthorities) {
  for (const char* url : {"ftp://x/",
                          "file:///etc/passwd",
                          "httpx://x/",
                          " http://x/",
                          "http:host/",
                          "http:/host/",
                          "http:\\\\h/",
                          "http://",
                          "http:///x",
                          "http://host@/",
                          "http://[]/",
                          "http://[::1/",
                          "http://[::1]x/",
                          "http://host:65536/",
                          "http://host:99999999999/",
                          "http://host:abc/",
                          "http://host:8a/",
                          "http://host:-1/",
                          "http://host:+80/",
                          "http://host: 80/",
                          "http://h:1:2/",
                          "host/path",
                          ""}) {
    EXPECT_EQ(Spelled(CrackAddress(url)), "") << url;
  }
}

TEST(HttpAddress, OriginIsSchemeHostAndPortAndHostsCompareWithoutCase) {
  const HttpAddress first = *CrackAddress("http://Example.com/a");
  const std::tuple<const char*, bool, bool> cases[] = {
      {"http://example.COM/other?q", true, true}, {"http://example.com:80/", true, true},
      {"https://example.com/a", false, true},     {"http://example.com:8080/a", false, true},
      {"http://example.org/a", false, false},     {"http://user@example.com/a", true, true},
  };
  for (const auto& [url, sameOrigin, sameHost] : cases) {
    const HttpAddress other = *CrackAddress(url);
    EXPECT_EQ(other.SameOrigin(first), sameOrigin) << url;
    EXPECT_EQ(first.SameOrigin(other), sameOrigin) << url;
    EXPECT_EQ(other.SameHost(first), sameHost) << url;
  }
}

// The parts of a request as PrepareRequest gives them make an address without a second
// parse: only the object name is brought to the request line's form.
TEST(RequestTargetOf, DropsTheFragmentAndEscapesTheRestAsUtf8) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/", "/"},
      {"/p?x=1#f", "/p?x=1"},
      {"/a b?q=\xD6\xD0", "/a%20b?q=%E4%B8%AD"},  // 中 in code page 936
      {"/%zz", "/%zz"},
      {"", std::nullopt},
      {"p", std::nullopt},
      {"#f", std::nullopt},
  };
  for (const auto& [objectName, target] : cases) {
    EXPECT_EQ(RequestTargetOf(objectName), target) << objectName;
  }
}

TEST(UrlOf, WritesTheAddressOutWithoutTheSchemesPortOrTheUserPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host/p?q", "http://host/p?q"},
      {"http://host:80/", "http://host/"},
      {"https://h:443/x", "https://h/x"},
      {"https://h:80/", "https://h:80/"},
      {"http://user:pw@[::1]:8080/a b", "http://[::1]:8080/a%20b"},
  };
  for (const auto& [url, written] : cases) {
    const std::optional<HttpAddress> address = CrackAddress(url);
    ASSERT_TRUE(address) << url;
    EXPECT_EQ(UrlOf(*address), written) << url;
  }
}

TEST(ResolveLocation, RelativeReferencesResolveAgainstTheAddressTheyCameWith) {
  const HttpAddress from = *CrackAddress("http://a.example:8080/b/c/d;p?q");
  // The examples of RFC 3986 section 5.4 that an http address can take.
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http a.example 8080 /b/c/g"},
      {"./g", "http a.example 8080 /b/c/g"},
      {"g/", "http a.example 8080 /b/c/g/"},
      {"/g", "http a.example 8080 /g"},
      {"//g", "http g 80 /"},
      {"?y", "http a.example 8080 /b/c/d;p?y"},
      {"g?y", "http a.example 8080 /b/c/g?y"},
      {"#s", "http a.example 8080 /b/c/d;p?q"},
      {"g#s", "http a.example 8080 /b/c/g"},
      {"g?y#s", "http a.example 8080 /b/c/g?y"},
      {";x", "http a.example 8080 /b/c/;x"},
      {"", "http a.example 8080 /b/c/d;p?q"},
      {".", "http a.example 8080 /b/c/"},
      {"./", "http a.example 8080 /b/c/"},
      {"..", "http a.example 8080 /b/"},
      {"../", "http a.example 8080 /b/"},
      {"../g", "http a.example 8080 /b/g"},
      {"../..", "http a.example 8080 /"},
      {"../../g", "http a.example 8080 /g"},
      {"../../../g", "http a.example 8080 /g"},
      {"../../../../g", "http a.example 8080 /g"},
      {"/./g", "http a.example 8080 /g"},
      {"/../g", "http a.example 8080 /g"},
      {"g.", "http a.example 8080 /b/c/g."},
      {".g", "http a.example 8080 /b/c/.g"},
      {"g..", "http a.example 8080 /b/c/g.."},
      {"..g", "http a.example 8080 /b/c/..g"},
      {"./../g", "http a.example 8080 /b/g"},
      {"./g/.", "http a.example 8080 /b/c/g/"},
      {"g/./h", "http a.example 8080 /b/c/g/h"},
      {"g/../h", "http a.example 8080 /b/c/h"},
      {"g;x=1/./y", "http a.example 8080 /b/c/g;x=1/y"},
      {"g;x=1/../y", "http a.example 8080 /b/c/y"},
      {"g?y/./x", "http a.example 8080 /b/c/g?y/./x"},
      {"g?y/../x", "http a.example 8080 /b/c/g?y/../x"},
      {"g#s/./x", "http a.example 8080 /b/c/g"},
      {"g#s/../x", "http a.example 8080 /b/c/g"},
      // Absolute references stand alone; a network-path one keeps the scheme.
      {"https://other/x?y", "https other 443 /x?y"},
      {"HTTP://other:81", "http other 81 /"},
      {"//other:81/x", "http other 81 /x"},
      // What the reference holds reaches the wire escaped, as the first address did.
      {"\xE4\xB8\xAD wen", "http a.example 8080 /b/c/%E4%B8%AD%20wen"},
      {"/x%2Fy", "http a.example 8080 /x%2Fy"},
  };
  for (const auto& [location, spelled] : cases) {
    EXPECT_EQ(Spelled(ResolveLocation(from, location)), spelled) << location;
  }
  // A network-path reference from https stays https.
  EXPECT_EQ(Spelled(ResolveLocation(*CrackAddress("https://h/a"), "//g/x")), "https g 443 /x");
  EXPECT_EQ(Spelled(ResolveLocation(*CrackAddress("https://[::1]:9/a/b"), "c")),
            "https [::1] 9 /a/c");
}

TEST(ResolveLocation, OtherSchemesLeadNowhere) {
  const HttpAddress from = *CrackAddress("http://h/a");
  for (const char* location : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/",
                               "javascript:alert(1)", "mailto:a@b", "http:relative"}) {
    EXPECT_EQ(Spelled(ResolveLocation(from, location)), "") << location;
  }
  // A colon after the first "/" or "?" makes no scheme.
  EXPECT_EQ(Spelled(ResolveLocation(from, "x/y:z")), "http h 80 /x/y:z");
  EXPECT_EQ(Spelled(ResolveLocation(from, "?t=1:2")), "http h 80 /a?t=1:2");
}

}  // namespace
}  // namespace xhs
