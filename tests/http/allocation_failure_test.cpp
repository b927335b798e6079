// Allocations that really fail: a request, a picture fetch and a search whose memory cannot
// be had end as failures, and the process goes on. The cases run in a child process of
// this test binary with a memory limit: under AddressSanitizer its largest allocation
// (max_allocation_size_mb, with malloc answering null), otherwise an address-space limit.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "http/failure_texts.hpp"
#include "http/web_request.hpp"
#include "platform/fetch.hpp"
#include "regex/regex_object.hpp"
#include "support/isolated_child.hpp"
#include "support/scripted_server.hpp"
#include "support/test_files.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define XHS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XHS_ADDRESS_SANITIZER 1
#endif
#endif

// The standard library's operator new: malloc, and std::bad_alloc when it answers null.
// AddressSanitizer's own would end the process on a failed allocation instead, which no
// build of the program does.
void* operator new(std::size_t size) {
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace xhs {
namespace {

constexpr const char* kChildFlag = "XHS_ALLOCATION_CHILD";
constexpr std::size_t kMiB = std::size_t{1} << 20;
// Held at once in the child: one block of this size, or this much more address space.
constexpr std::size_t kLimitMiB = 48;
#ifndef XHS_ADDRESS_SANITIZER
constexpr std::size_t kAddressSpaceMiB = 96;
#endif

// Sends the header block, then size bytes of the page in blocks of a MiB. Latin-1: each
// "é" of the page takes two bytes in code page 936.
void SendPage(test::ScriptedConnection& connection, std::size_t size, bool announced) {
  static const std::string block = [] {
    std::string bytes = "<html><head><meta charset=\"iso-8859-1\"></head><body>";
    bytes.resize(kMiB, '\xE9');
    return bytes;
  }();
  connection.Send(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") +
                  (announced ? "Content-Length: " + std::to_string(size) + "\r\n" : "") +
                  "Connection: close\r\n\r\n");
  for (std::size_t sent = 0; sent < size; sent += kMiB) {
    connection.Send(std::string_view(block).substr(0, std::min(kMiB, size - sent)));
  }
}

#ifndef XHS_ADDRESS_SANITIZER
std::size_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}
#endif

// Run only as the child that the test below starts.
TEST(AllocationFailure, DISABLED_Child) {
  if (!std::getenv(kChildFlag)) GTEST_SKIP() << "runs only as the child of AllocationFailure";
  test::ScriptedServer server([](test::ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.find("GET /latin1") == 0) SendPage(connection, 40 * kMiB, true);
    if (request.find("GET /stream") == 0) SendPage(connection, 200 * kMiB, false);
    if (request.find("GET /large") == 0) SendPage(connection, 100 * kMiB, true);
  });
  const std::string subject(40 * kMiB, 'a');
#ifndef XHS_ADDRESS_SANITIZER
  const rlimit limit{AddressSpaceBytes() + kAddressSpaceMiB * kMiB,
                     AddressSpaceBytes() + kAddressSpaceMiB * kMiB};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
#endif

  // Held, the page fits; its text decoded from Latin-1 does not.
  WebResponse page = WebRequest({.url = server.Url("/latin1")});
  EXPECT_EQ(page.status, FailureText(RequestFailure::kRead));
  EXPECT_EQ(page.text, "");
  // A body without a length grows until it cannot.
  WebResponse stream = WebRequest({.url = server.Url("/stream")});
  EXPECT_EQ(stream.status, FailureText(RequestFailure::kRead));
  EXPECT_EQ(stream.text, "");
  // An announced body larger than the memory left is not even started.
  WebResponse large = WebRequest({.url = server.Url("/large")});
  EXPECT_EQ(large.status, FailureText(RequestFailure::kRead));
  EXPECT_EQ(large.text, "");

  EXPECT_EQ(test::Fetched(FetchCompleteBody(server.Url("/large"))), std::nullopt);
  EXPECT_EQ(test::Fetched(FetchCompleteBody(server.Url("/stream"))), std::nullopt);

  // The subject's units take twice its bytes.
  RegexObject regex;
  EXPECT_FALSE(regex.Search("a+", subject));
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.GetPattern(), "a+");

  // Memory that can be had still works afterwards.
  EXPECT_TRUE(regex.Search("b", "abc"));
  EXPECT_EQ(regex.MatchCount(), 1);
}

TEST(AllocationFailure, EndsRequestsFetchesAndSearchesAsFailures) {
  EXPECT_EQ(test::RunChildTest(
                "AllocationFailure.DISABLED_Child", kChildFlag,
                ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(kLimitMiB)),
            "");
}

}  // namespace
}  // namespace xhs
