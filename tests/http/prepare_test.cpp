/*
 * Checks what is settled before a transport is used: how a URL is split, and how WebRequestParams
 * become the verb, proxy name, timeout, credentials, body and header block of a prepared request.
 * PrepareRequest gives an empty optional when the URL cannot be split, so tests that look at its
 * fields pass a valid URL. AssembleHeaderBlock is also called directly, with "u" as the URL. The
 * last check ties the two together by comparing the block from each.
 */
#include "http/prepare.hpp"

#include <gtest/gtest.h>

namespace xhs {
namespace {

struct SplitCase {
  const char* url;
  bool secure;
  // Letter case and the brackets of an IPv6 address are kept.
  const char* host;
  int port;
  // Path, query and fragment in one string; "/" when the URL has no path.
  const char* object;
};

TEST(SplitUrl, TakesHostPortAndObjectName) {
  // Nothing is encoded or resolved: the blank, the ".." and the bytes above 0x7f come out as
  // written. The user part ends at the last "@", so "a@b@h" gives the host h.
  const SplitCase cases[] = {
      {"http://example.com/p?x=1", false, "example.com", 80, "/p?x=1"},
      {"https://example.com/a/b", true, "example.com", 443, "/a/b"},
      {"HTTP://Example.COM:8080/", false, "Example.COM", 8080, "/"},
      {"hTtPs://h:1/x", true, "h", 1, "/x"},
      // Without a path the query and fragment are dropped.
      {"http://h?x=1", false, "h", 80, "/"},
      {"http://h#frag", false, "h", 80, "/"},
      {"http://h", false, "h", 80, "/"},
      {"http://h:81", false, "h", 81, "/"},
      {"http://h/#frag", false, "h", 80, "/#frag"},
      {"http://h/p?q#f", false, "h", 80, "/p?q#f"},
      // The user part is skipped, never used.
      {"http://user:pw@h:82/p", false, "h", 82, "/p"},
      {"http://a@b@h/p", false, "h", 80, "/p"},
      {"http://[::1]:8080/p", false, "[::1]", 8080, "/p"},
      {"https://[::1]/", true, "[::1]", 443, "/"},
      {"http://h:/p", false, "h", 80, "/p"},
      {"http://h/a b/../c", false, "h", 80, "/a b/../c"},
      {"http://\xd6\xd0\xce\xc4.cn/\xd6\xd0", false, "\xd6\xd0\xce\xc4.cn", 80, "/\xd6\xd0"},
  };
  for (const auto& c : cases) {
    std::optional<UrlParts> parts = SplitUrl(c.url);
    // Ends the test at the first URL that is not split, because the lines below dereference the
    // result.
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->secure, c.secure) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->objectName, c.object) << c.url;
  }
}

TEST(SplitUrl, RejectsWhatIsNoHttpUrl) {
  // The groups are: no scheme or a different one, a leading blank (it is not trimmed), no host, a
  // port that is not a number from 1 to 65535, and a host with a blank, a tab or a percent sign.
  // An IPv6 address needs both brackets and must be a valid address inside them.
  for (const char* url : {"",
                          "example.com/p",
                          "//h/p",
                          "ftp://h/",
                          "file:///etc/passwd",
                          "javascript:alert(1)",
                          "http:/h/p",
                          "http:h",
                          " http://h/",
                          "httpx://h/",
                          "http://",
                          "http:///p",
                          "http://:80/",
                          "http://h:0/",
                          "http://h:65536/",
                          "http://h:8o/",
                          "http://h:123456/",
                          "http://h:-1/",
                          "http://a b/",
                          "http://h\t/",
                          "http://[::1/",
                          "http://[zz]/",
                          "http://::1/",
                          "http://user@/p",
                          "http://h%41/"}) {
    EXPECT_FALSE(SplitUrl(url)) << url;
  }
}

TEST(PrepareRequest, VerbTable) {
  // Numbers outside 0 to 7, negative and very large ones included, fall back to GET instead of
  // failing.
  const std::pair<int, const char*> verbs[] = {
      {0, "GET"},   {1, "POST"},    {2, "HEAD"}, {3, "PUT"},  {4, "OPTIONS"},   {5, "DELETE"},
      {6, "TRACE"}, {7, "CONNECT"}, {8, "GET"},  {-1, "GET"}, {1 << 30, "GET"},
  };
  for (const auto& [method, verb] : verbs) {
    EXPECT_EQ(PrepareRequest({.url = "http://h/", .method = static_cast<HttpMethod>(method)})->verb,
              verb)
        << method;
  }
}

TEST(PrepareRequest, UrlThatCannotBeSplitFails) {
  // Failure is an empty optional, not a partly filled request.
  EXPECT_FALSE(PrepareRequest({.url = ""}));
  EXPECT_FALSE(PrepareRequest({.url = "ftp://h/"}));
}

TEST(PrepareRequest, ProxyStringTimeoutAndSwitches) {
  // The proxy string depends on the scheme of the URL: an http request gets the "http=" prefix, an
  // https request the bare name.
  auto plain = PrepareRequest({.url = "http://h/", .proxy = "p1:80"});
  auto secure = PrepareRequest({.url = "https://h/", .proxy = "p1:80"});
  EXPECT_EQ(plain->proxyName, "http=p1:80");
  EXPECT_EQ(secure->proxyName, "p1:80");
  EXPECT_EQ(PrepareRequest({.url = "http://h/"})->proxyName, "");

  // Seconds become milliseconds, and zero or less becomes 30000. The largest int needs 64-bit
  // arithmetic: 2147483647 * 1000 does not fit into 32 bits.
  const std::pair<int, std::int64_t> timeouts[] = {
      {5, 5000}, {0, 30000}, {-3, 30000}, {1, 1000}, {2147483647, 2147483647000LL}};
  for (const auto& [seconds, milliseconds] : timeouts) {
    EXPECT_EQ(PrepareRequest({.url = "http://h/", .timeoutSeconds = seconds})->timeoutMilliseconds,
              milliseconds);
  }

  // Cookie handling has no switch here; it follows from whether sendCookies holds something.
  EXPECT_FALSE(PrepareRequest({.url = "http://h/"})->cookieHandling);
  EXPECT_TRUE(PrepareRequest({.url = "http://h/", .sendCookies = "a=1"})->cookieHandling);
  EXPECT_FALSE(PrepareRequest({.url = "http://h/"})->noRedirect);
  EXPECT_TRUE(PrepareRequest({.url = "http://h/", .noRedirect = true})->noRedirect);
}

TEST(PrepareRequest, CredentialsOnlyWhenBothHalvesAreGiven) {
  auto both = PrepareRequest({.url = "http://h/",
                              .serverUser = "u",
                              .serverPassword = "p",
                              .proxyUser = "pu",
                              .proxyPassword = "pp"});
  ASSERT_TRUE(both->serverCredentials);
  EXPECT_EQ(both->serverCredentials->user, "u");
  EXPECT_EQ(both->serverCredentials->password, "p");
  ASSERT_TRUE(both->proxyCredentials);
  EXPECT_EQ(both->proxyCredentials->user, "pu");
  EXPECT_EQ(both->proxyCredentials->password, "pp");

  // Server and proxy are judged apart, so a server user and a proxy password do not make a pair.
  // The two calls together try each of the four halves alone.
  auto half = PrepareRequest({.url = "http://h/", .serverUser = "u", .proxyPassword = "pp"});
  EXPECT_FALSE(half->serverCredentials);
  EXPECT_FALSE(half->proxyCredentials);
  auto otherHalf = PrepareRequest({.url = "http://h/", .serverPassword = "p", .proxyUser = "pu"});
  EXPECT_FALSE(otherHalf->serverCredentials);
  EXPECT_FALSE(otherHalf->proxyCredentials);
}

TEST(PrepareRequest, BodyPrefersBytes) {
  // The bytes win when both are given, and the zero byte in them does not end the body.
  EXPECT_EQ(
      PrepareRequest({.url = "http://h/", .postText = "text", .postBytes = Bytes{'b', 0, 'y'}})
          ->body,
      (Bytes{'b', 0, 'y'}));
  // Text goes in byte for byte, with no percent-encoding and no change of code page.
  EXPECT_EQ(PrepareRequest({.url = "http://h/", .postText = "a=1&\xd6\xd0"})->body,
            ToBytes("a=1&\xd6\xd0"));
  EXPECT_TRUE(PrepareRequest({.url = "http://h/"})->body.empty());
}

struct BlockCase {
  const char* name;
  // The URL plays no part in the expected blocks, so the cases use "u", which PrepareRequest would
  // reject.
  WebRequestParams params;
  std::string expected;
};

TEST(AssembleHeaderBlock, StepsInOrder) {
  // The default lines are kept in pieces, in the order they follow extraHeaders, so that a case
  // can leave out the one its own headers replace. The case with its own Accept-Encoding splits up
  // rest and spells out Accept-Language itself.
  const std::string ua =
      "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
  const std::string accept = "Accept: text/html, application/xhtml+xml, */*";
  const std::string rest = "Accept-Encoding: identity\r\nAccept-Language: zh-cn";
  // The order of the steps shows in the results. Normalising comes before the Cookie line is
  // added: "cookie: a=1" keeps its small c, and a block with that line ends in CRLF while other
  // normalised blocks do not. The Cookie line brings a CRLF on both sides, so an otherwise empty
  // block starts with one. For the substring test, "X-Accept: y" contains "Accept:" and
  // "Accept-Encoding: gzip" does not.
  const BlockCase cases[] = {
      {"defaults, normalised (no CRLF at the end)",
       {.url = "u"},
       ua + "\r\n" + accept + "\r\n" + rest + "\r\nCache-Control: no-cache"},
      {"POST adds Content-Type before Cache-Control",
       {.url = "u", .method = HttpMethod::kPost},
       ua + "\r\n" + accept + "\r\n" + rest +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nCache-Control: no-cache"},
      {"Content-Type given for POST",
       {.url = "u", .method = HttpMethod::kPost, .extraHeaders = "content-type:text/plain"},
       "Content-Type:text/plain\r\n" + ua + "\r\n" + accept + "\r\n" + rest +
           "\r\nCache-Control: no-cache"},
      {"user-agent suppresses the default and is re-capitalised",
       {.url = "u", .extraHeaders = "user-agent: x"},
       "User-Agent: x\r\n" + accept + "\r\n" + rest + "\r\nCache-Control: no-cache"},
      {"X-Accept suppresses Accept: the test is a plain substring",
       {.url = "u", .extraHeaders = "X-Accept: y"},
       "X-Accept: y\r\n" + ua + "\r\n" + rest + "\r\nCache-Control: no-cache"},
      {"Accept-Encoding does not suppress Accept",
       {.url = "u", .extraHeaders = "Accept-Encoding: gzip"},
       "Accept-Encoding: gzip\r\n" + ua + "\r\n" + accept +
           "\r\nAccept-Language: zh-cn\r\nCache-Control: no-cache"},
      {"keep-alive is removed when lines follow it",
       {.url = "u", .extraHeaders = "Connection: keep-alive"},
       ua + "\r\n" + accept + "\r\n" + rest + "\r\nCache-Control: no-cache"},
      {"Connection: close stays",
       {.url = "u", .extraHeaders = "Connection: close"},
       "Connection: close\r\n" + ua + "\r\n" + accept + "\r\n" + rest +
           "\r\nCache-Control: no-cache"},
      {"a last keep-alive line has no CRLF after it and stays",
       {.url = "u", .extraHeaders = "Connection: keep-alive", .completeHeaders = false},
       "Connection: keep-alive"},
      {"keep-alive is removed only for the exact value",
       {.url = "u", .extraHeaders = "Connection: Keep-Alive\r\nA: 1", .completeHeaders = false},
       "Connection: Keep-Alive\r\nA: 1"},
      {"every exact keep-alive line goes once the first line says keep-alive",
       {.url = "u",
        .extraHeaders = "Connection: keep-alive\r\nA: 1\r\nConnection: keep-alive\r\nB: 2",
        .completeHeaders = false},
       "A: 1\r\nB: 2"},
      {"sendCookies becomes a Cookie line",
       {.url = "u", .sendCookies = "a=1", .completeHeaders = false},
       "\r\nCookie: a=1\r\n"},
      {"sendCookies that holds its own Cookie: name",
       {.url = "u", .sendCookies = "cookie: a=1", .completeHeaders = false},
       "\r\ncookie: a=1\r\n"},
      {"a Cookie line in extraHeaders wins",
       {.url = "u", .sendCookies = "a=1", .extraHeaders = "Cookie: b=2", .completeHeaders = false},
       "Cookie: b=2"},
      {"cookie line after the defaults",
       {.url = "u", .sendCookies = "a=1"},
       ua + "\r\n" + accept + "\r\n" + rest + "\r\nCache-Control: no-cache\r\nCookie: a=1\r\n"},
      {"nothing at all", {.url = "u", .completeHeaders = false}, ""},
      {"without normalising, lines keep their case and the closing CRLF",
       {.url = "u",
        .extraHeaders = "x-a: 1\r\nnot a header",
        .completeHeaders = false,
        .normalizeHeaders = false},
       "x-a: 1\r\nnot a header\r\n"},
      {"without normalising, defaults keep their CRLF",
       {.url = "u", .extraHeaders = "user-agent: z", .normalizeHeaders = false},
       "user-agent: z\r\n" + accept + "\r\n" + rest + "\r\nCache-Control: no-cache\r\n"},
      {"normalising drops lines without a colon",
       {.url = "u", .extraHeaders = "junk\r\nx-b: 2", .completeHeaders = false},
       "X-B: 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AssembleHeaderBlock(c.params), c.expected) << c.name;
  }
  // PrepareRequest must hand on the same block that the direct call builds, although the two URLs
  // differ.
  EXPECT_EQ(PrepareRequest({.url = "http://h/", .extraHeaders = "user-agent: x"})->headerBlock,
            AssembleHeaderBlock({.url = "u", .extraHeaders = "user-agent: x"}));
}

}  // namespace
}  // namespace xhs
