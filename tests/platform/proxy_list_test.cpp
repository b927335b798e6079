#include "platform/proxy_list.hpp"

#include <gtest/gtest.h>

namespace xhs {
namespace {

struct ListCase {
  const char* list;
  std::vector<ProxyEntry> entries;
};

TEST(ParseProxyList, TakesEntriesApartAndDropsTheirHttpPrefix) {
  const ListCase cases[] = {
      {"", {}},
      {"p:80", {{"", "p:80"}}},
      {"http=p:80", {{"http", "p:80"}}},
      {"HTTPS=p:1;http=q:2", {{"https", "p:1"}, {"http", "q:2"}}},
      // White space and semicolons both part entries; empty ones are skipped.
      {" a:1 \t;; b:2\r\nc:3 ", {{"", "a:1"}, {"", "b:2"}, {"", "c:3"}}},
      {"http://p:8080", {{"", "p:8080"}}},
      {"https=HTTP://p", {{"https", "p"}}},
      // An entry naming no server is no entry.
      {"http=;q:2", {{"", "q:2"}}},
      {"http://", {}},
      // Any scheme may be named for; only the proxy itself must be an HTTP one.
      {"ftp=f:21", {{"ftp", "f:21"}}},
      {"=p:1", {{"", "p:1"}}},
  };
  for (const ListCase& c : cases) {
    std::optional<std::vector<ProxyEntry>> entries = ParseProxyList(c.list);
    ASSERT_TRUE(entries) << c.list;
    EXPECT_EQ(*entries, c.entries) << c.list;
  }
}

TEST(ParseProxyList, RefusesAProxyOfAnotherKind) {
  for (const char* list : {"socks5://p:1", "https://p:1", "http=socks://p", "a:1;SOCKS4://p",
                           "http=p:1 https=ftp://q"}) {
    EXPECT_FALSE(ParseProxyList(list)) << list;
  }
}

TEST(ProxyFor, PrefersTheEntryForTheSchemeThenOneForEvery) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* server;  // nullptr: direct
  };
  const Case cases[] = {
      {"", "http", nullptr},
      {"p:1", "http", "p:1"},
      {"p:1", "https", "p:1"},
      {"http=p:1", "https", nullptr},
      {"http=p:1", "http", "p:1"},
      {"a:1;https=b:2", "https", "b:2"},
      {"a:1;https=b:2", "http", "a:1"},
      {"http=a:1;c:3;d:4", "https", "c:3"},
      {"ftp=f:21", "http", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<ProxyEntry>> entries = ParseProxyList(c.list);
    ASSERT_TRUE(entries) << c.list;
    const ProxyEntry* chosen = ProxyFor(*entries, c.scheme);
    if (!c.server) {
      EXPECT_EQ(chosen, nullptr) << c.list << " " << c.scheme;
    } else {
      ASSERT_NE(chosen, nullptr) << c.list << " " << c.scheme;
      EXPECT_EQ(chosen->server, c.server) << c.list << " " << c.scheme;
    }
  }
}

}  // namespace
}  // namespace xhs
