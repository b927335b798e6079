#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pending_events.hpp"
#include "platform/platform_transport.hpp"
#include "support/linux_peers.hpp"

namespace xhs::test {

// Counts the pending-events calls of each test and checks that no WinHttp handle
// outlives a request. Skips when the Linux-side peers cannot be reached.
class WinHttpTest : public ::testing::Test {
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

// Checks a request as WinHttp sends it: the request line, exactly the block's lines in
// their order, the body, and besides them only what WinHttp adds for HTTP itself,
// wherever it puts it: the Host line (unless the block has one), "Connection:
// Keep-Alive", and Content-Length when a length is expected.
inline void ExpectSent(const std::string& raw, const std::string& requestLine,
                       const std::vector<std::string>& block, int port,
                       std::optional<std::size_t> contentLength = std::nullopt,
                       const std::string& body = {}) {
  SentRequest request = ParseRequest(raw);
  EXPECT_EQ(request.requestLine, requestLine) << raw;
  EXPECT_EQ(request.body, body) << raw;
  std::vector<std::string> fromBlock;
  int hosts = 0;
  int lengths = 0;
  bool blockHasHost = false;
  for (const std::string& line : block) blockHasHost |= line.rfind("Host:", 0) == 0;
  for (const std::string& line : request.lines) {
    bool inBlock = std::find(block.begin(), block.end(), line) != block.end();
    if (inBlock) {
      fromBlock.push_back(line);
    } else if (!blockHasHost && line == HostLine(port)) {
      ++hosts;
    } else if (contentLength && line == "Content-Length: " + std::to_string(*contentLength)) {
      ++lengths;
    } else {
      EXPECT_EQ(line, "Connection: Keep-Alive") << "a line of WinHttp's own\n" << raw;
    }
  }
  EXPECT_EQ(fromBlock, block) << raw;
  EXPECT_EQ(hosts, blockHasHost ? 0 : 1) << raw;
  EXPECT_EQ(lengths, contentLength ? 1 : 0) << raw;
}

// The header lines of a request with the given name, ignoring letter case.
inline std::vector<std::string> LinesNamed(const std::string& raw, std::string_view name) {
  std::vector<std::string> found;
  for (const std::string& line : ParseRequest(raw).lines) {
    if (line.size() > name.size() && line[name.size()] == ':' &&
        _strnicmp(line.c_str(), std::string(name).c_str(), name.size()) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

}  // namespace xhs::test
