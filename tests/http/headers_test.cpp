#include "http/headers.hpp"

#include <gtest/gtest.h>

namespace xhs {
namespace {

struct NormalizeCase {
  const char* block;
  const char* expected;
};

TEST(NormalizeHeaderNames, CapitalisesWordsAndDropsLinesWithoutColon) {
  const NormalizeCase cases[] = {
      {"user-agent: x\r\naccept-encoding: gzip\r\n", "User-Agent: x\r\nAccept-Encoding: gzip"},
      {"HTTP/1.1 200 OK\r\nserver: x", "Server: x"},
      {"CONTENT-type: Text/HTML", "CONTENT-Type: Text/HTML"},
      {"x-a-b:1", "X-A-B:1"},
      {"a:  b", "A:  b"},
      {"ab-: v", "Ab-: v"},
      {"", ""},
      {"no colon here\r\n\r\n", ""},
      // Empty lines inside the block are lines without a colon.
      {"a: 1\r\n\r\nb: 2", "A: 1\r\nB: 2"},
      // Only the name changes; a dash in the value does not capitalise.
      {"x-y: a-b c-d", "X-Y: a-b c-d"},
      // Digits and capitals after a dash are left alone.
      {"x-1a-B: v", "X-1a-B: v"},
      // A two-byte character in the name is copied unchanged, its second byte included.
      {"\xb0"
       "a-b: v",
       "\xb0"
       "a-B: v"},
      // A "-" that is the second byte of a two-byte character starts no word.
      {"\x81-a: v", "\x81-a: v"},
      {"a-\x81-b-c: v", "A-\x81-b-C: v"},
      // The first colon ends the name, wherever others follow.
      {"host: a:b:c", "Host: a:b:c"},
      {":empty name", ":empty name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeHeaderNames(c.block), c.expected) << c.block;
  }
}

struct ValueCase {
  const char* block;
  const char* name;
  const char* expected;
};

TEST(GetHeaderValue, FirstLineStartingWithNameDecides) {
  const ValueCase cases[] = {
      {"Connection: keep-alive\r\nHost: x", "Connection", "keep-alive"},
      {"Connection-Extra: 1\r\nConnection: close", "Connection", ""},
      {"connection: close", "Connection", ""},
      {"Connection:close", "Connection", ""},
      {"X: a X: b", "X", "b"},
      {"a: 1: 2\r\nb: 3", "", "2"},
      {"Host: x\r\nConnection: keep-alive\r\n", "Connection", "keep-alive"},
      {"", "Connection", ""},
      {"Host: x", "Connection", ""},
      {"Connection: ", "Connection", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetHeaderValue(c.block, c.name), c.expected) << c.block << " / " << c.name;
  }
}

}  // namespace
}  // namespace xhs
