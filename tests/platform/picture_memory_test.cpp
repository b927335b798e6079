// What a picture answer over the limit costs while it arrives: at most about the limit,
// with or without an announced length. Measured as the peak resident memory (VmHWM) of a
// child process of this test binary, whose fetches do nothing else. AddressSanitizer's
// quarantine would keep every freed buffer resident; the child runs without one.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fetch.hpp"
#include "platform/transfer_policy.hpp"
#include "support/isolated_child.hpp"
#include "support/scripted_server.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

constexpr const char* kChildFlag = "XHS_PICTURE_MEMORY_CHILD";
constexpr std::size_t kMiB = std::size_t{1} << 20;
// Besides the limit: the sanitizer's shadow of the buffer (an eighth), libcurl's buffers,
// the server's block, huge pages filled whole. Doubling past the limit costs twice it.
constexpr std::size_t kSlack = kMaxPictureBytes / 4;
constexpr std::size_t kOverLimit = kMaxPictureBytes + 44 * kMiB;

std::size_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::size_t length = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, field) == 0) return std::stoull(line.substr(length)) * 1024;
  }
  return 0;
}

// The peak from here on starts at what is resident now.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return clear.good();
}

void SendBody(ScriptedConnection& connection, std::size_t size, bool announced) {
  static const std::string block(kMiB, 'p');
  connection.Send(std::string("HTTP/1.0 200 OK\r\n") +
                  (announced ? "Content-Length: " + std::to_string(size) + "\r\n" : "") + "\r\n");
  for (std::size_t sent = 0; sent < size; sent += kMiB) {
    connection.Send(std::string_view(block).substr(0, std::min(kMiB, size - sent)));
  }
}

// Run only as the child that the test below starts.
TEST(PictureMemory, DISABLED_Child) {
  if (!std::getenv(kChildFlag)) GTEST_SKIP() << "runs only as the child of PictureMemory";
  ScriptedServer server([](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.find("GET /streamed") == 0) SendBody(connection, kOverLimit, false);
    if (request.find("GET /announced") == 0) SendBody(connection, kOverLimit, true);
    if (request.find("GET /fits") == 0) SendBody(connection, kMaxPictureBytes, false);
  });
  struct Case {
    const char* path;
    bool fits;
  };
  for (const Case& c : {Case{"/streamed", false}, Case{"/announced", false}, Case{"/fits", true}}) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(ResetPeak()) << "no peak to reset in /proc/self/clear_refs";
    const std::size_t before = StatusBytes("VmRSS:");
    const std::optional<Bytes> picture = Fetched(FetchCompleteBody(server.Url(c.path)));
    const std::size_t peak = StatusBytes("VmHWM:") - before;
    ASSERT_EQ(picture.has_value(), c.fits);
    if (picture) {
      EXPECT_EQ(picture->size(), kMaxPictureBytes);
    }
    EXPECT_LE(peak, kMaxPictureBytes + kSlack) << peak / kMiB << " MiB at the peak";
  }
}

TEST(PictureMemory, APictureOverTheLimitCostsAboutTheLimit) {
  EXPECT_EQ(RunChildTest("PictureMemory.DISABLED_Child", kChildFlag,
                         ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"),
            "");
}

}  // namespace
}  // namespace xhs::test
