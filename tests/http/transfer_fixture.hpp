#pragma once

// What the transfer tests of both OSes share: the fixture, and the checks of a request as
// it arrived. What differs by transport, and how a test makes a transport of its own, its
// adapter states (namespace library).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/failure_texts.hpp"
#include "http/web_request.hpp"
#include "platform/pending_events.hpp"
#include "platform/platform_transport.hpp"
#include "support/peers.hpp"
#ifdef _WIN32
#include "http/transfer_adapter_winhttp.hpp"
#else
#include "http/transfer_adapter_curl.hpp"
#endif

namespace xhs::test {

// Counts the pending-events calls of each test and checks that no handle of the HTTP
// library outlives a request. Skips when the peers cannot be reached.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LinuxPeersAvailable()) GTEST_SKIP() << LinuxPeersProblem();
    SetPendingEventsHook([this] { ++events_; });
  }
  void TearDown() override {
    SetPendingEventsHook({});
    EXPECT_EQ(PlatformTransport::OpenHandles(), 0);
  }
  int events_ = 0;
};

// WebRequest over a transport whose stall window is shortened, so that a trickle is found
// out in a second or two.
inline WebResponse RequestWithStallWindow(std::chrono::milliseconds window,
                                          const WebRequestParams& params) {
  PlatformTransport transport({.stallWindow = window});
  return WebRequestOver(transport, params);
}

inline const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Failures 700 to 712 leave only the status; the cookie strings keep what came in.
inline void ExpectEndedAt(const WebResponse& response, RequestFailure failure) {
  EXPECT_EQ(response.status, FailureText(failure));
  EXPECT_EQ(response.text, "");
  EXPECT_FALSE(response.responseHeaders);
  EXPECT_FALSE(response.location);
  EXPECT_FALSE(response.responseBytes);
}

inline std::string HostLine(int port) {
  return "Host: 127.0.0.1:" + std::to_string(port);
}

// A request as it arrived: its request line, its header lines in order, its body.
struct SentRequest {
  std::string requestLine;
  std::vector<std::string> lines;
  std::string body;
};

inline SentRequest ParseRequest(const std::string& raw) {
  SentRequest request;
  std::size_t headEnd = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, headEnd);
  request.body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (first) {
      request.requestLine = line;
      first = false;
    } else {
      request.lines.push_back(line);
    }
    start = end + 2;
  }
  return request;
}

inline bool StartsWithName(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The header lines of a request with the given name, ignoring letter case.
inline std::vector<std::string> LinesNamed(const std::string& raw, std::string_view name) {
  std::vector<std::string> found;
  for (const std::string& line : ParseRequest(raw).lines) {
    if (StartsWithName(line, name)) found.push_back(line);
  }
  return found;
}

// Checks a request as the library sent it: the request line, exactly the block's lines in
// their order, the body, and besides them only what the library adds for HTTP itself: the
// Host line (unless the block has one), Content-Length when a length is expected, and the
// library's own line. Where the library keeps a fixed order (library::kWireInOrder), the
// Host line comes first, then the block, then Content-Length.
inline void ExpectSent(const std::string& raw, const std::string& requestLine,
                       const std::vector<std::string>& block, int port,
                       std::optional<std::size_t> contentLength = std::nullopt,
                       const std::string& body = {}) {
  SentRequest request = ParseRequest(raw);
  EXPECT_EQ(request.requestLine, requestLine) << raw;
  EXPECT_EQ(request.body, body) << raw;
  auto blockHost = std::find_if(block.begin(), block.end(), [](const std::string& line) {
    return line.rfind("Host:", 0) == 0;
  });
  const std::string length =
      contentLength ? "Content-Length: " + std::to_string(*contentLength) : std::string();
  if (library::kWireInOrder) {
    std::vector<std::string> expected{blockHost != block.end() ? *blockHost : HostLine(port)};
    for (const std::string& line : block) {
      if (line.rfind("Host:", 0) != 0) expected.push_back(line);
    }
    if (contentLength) expected.push_back(length);
    EXPECT_EQ(request.lines, expected) << raw;
    return;
  }
  std::vector<std::string> fromBlock;
  int hosts = 0;
  int lengths = 0;
  for (const std::string& line : request.lines) {
    if (std::find(block.begin(), block.end(), line) != block.end()) {
      fromBlock.push_back(line);
    } else if (blockHost == block.end() && line == HostLine(port)) {
      ++hosts;
    } else if (contentLength && line == length) {
      ++lengths;
    } else {
      EXPECT_EQ(line, library::kOwnLine) << "a line of the library's own\n" << raw;
    }
  }
  EXPECT_EQ(fromBlock, block) << raw;
  EXPECT_EQ(hosts, blockHost == block.end() ? 1 : 0) << raw;
  EXPECT_EQ(lengths, contentLength ? 1 : 0) << raw;
}

}  // namespace xhs::test
