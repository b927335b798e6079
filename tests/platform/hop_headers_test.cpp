#include "platform/hop_headers.hpp"

#include <gtest/gtest.h>

namespace xhs {
namespace {

TEST(StatusCodeOf, ThreeDigitsAfterTheFirstSpace) {
  const std::pair<const char*, long> cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1 302", 302},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/1.1 20 OK", 0},
      {"HTTP/1.1 2x0 OK", 0},
      {"HTTP/1.1", 0},
      {"", 0},
      {"HTTP/1.1 1234", 123},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(StatusCodeOf(line), code) << line;
}

struct Feed {
  const char* what;
  std::vector<std::pair<const char*, bool>> lines;  // line, before the request went out
  bool finalDone;
  const char* block;
  long status;
  const char* location;
  std::optional<std::string> refusal;
};

TEST(HopHeaders, TakesTheHopsLinesApart) {
  const Feed feeds[] = {
      {"a final block",
       {{"HTTP/1.1 200 OK\r\n", false}, {"A: 1\r\n", false}, {"\r\n", false}},
       true,
       "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n",
       200,
       "",
       std::nullopt},
      {"lines with a bare LF or none",
       {{"HTTP/1.1 204 No\n", false}, {"B: 2", false}, {"", false}},
       true,
       "HTTP/1.1 204 No\r\nB: 2\r\n\r\n",
       204,
       "",
       std::nullopt},
      {"an interim block is replaced by the final one",
       {{"HTTP/1.1 100 Continue\r\n", false},
        {"\r\n", false},
        {"HTTP/1.1 302 Found\r\n", false},
        {"Location: \t /next \t\r\n", false},
        {"\r\n", false}},
       true,
       "HTTP/1.1 302 Found\r\nLocation: \t /next \t\r\n\r\n",
       302,
       "/next",
       std::nullopt},
      {"the last Location counts, in any case",
       {{"HTTP/1.1 301 x\r\n", false}, {"location: /a\r\n", false}, {"LOCATION:/b\r\n", false}},
       false,
       "HTTP/1.1 301 x\r\nlocation: /a\r\nLOCATION:/b\r\n",
       301,
       "/b",
       std::nullopt},
      {"trailers after the final block are not part of it",
       {{"HTTP/1.1 200 OK\r\n", false}, {"\r\n", false}, {"X-Trailer: 1\r\n", false}},
       true,
       "HTTP/1.1 200 OK\r\n\r\n",
       200,
       "",
       std::nullopt},
      {"a tunnel the proxy opened is no answer",
       {{"HTTP/1.1 200 Connection established\r\n", true}, {"\r\n", true}},
       false,
       "",
       0,
       "",
       std::nullopt},
      {"a proxy's refusal of the tunnel",
       {{"HTTP/1.1 407 Proxy Auth\r\n", true},
        {"Proxy-Authenticate: Basic\r\n", true},
        {"\r\n", true}},
       false,
       "",
       0,
       "",
       "HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic\r\n\r\n"},
      {"a refusal still arriving", {{"HTTP/1.1 403 No\r\n", true}}, false, "", 0, "", std::nullopt},
      {"a proxy's interim answer is no refusal",
       {{"HTTP/1.1 100 Continue\r\n", true}, {"\r\n", true}},
       false,
       "",
       0,
       "",
       std::nullopt},
  };
  for (const Feed& feed : feeds) {
    HopHeaders head;
    for (const auto& [line, beforeRequest] : feed.lines) head.Add(line, beforeRequest);
    EXPECT_EQ(head.FinalDone(), feed.finalDone) << feed.what;
    EXPECT_EQ(head.Block(), feed.block) << feed.what;
    EXPECT_EQ(head.Status(), feed.status) << feed.what;
    EXPECT_EQ(head.Location(), feed.location) << feed.what;
    EXPECT_EQ(head.ConnectRefusal(), feed.refusal) << feed.what;
  }
}

}  // namespace
}  // namespace xhs
