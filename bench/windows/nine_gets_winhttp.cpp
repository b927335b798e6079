// The 9 pictures of the road fetched by the smallest WinHttp program that does it, on a
// loopback nginx: what WinHttp itself costs, without the program around it.
// bench/windows/road runs it beside the road under Wine.
//   nine_gets_winhttp_bench MODE [ROUNDS]     prints the median in milliseconds
// MODE: "chained", asynchronous with every next step started from the callback (as the
//       program reads a body); "awaited", asynchronous with every step awaited by the
//       calling thread; "blocking", a synchronous session.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPictures = 9;
constexpr std::size_t kPictureBytes = 400 * 1024;

enum class Mode { kChained, kAwaited, kBlocking };

struct Request {
  HINTERNET handle = nullptr;
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  bool chained = false;
  DWORD status = 0;
  DWORD count = 0;
  std::vector<char> buffer;
  std::size_t received = 0;
  bool failed = false;
};

void Finish(Request& request, DWORD status) {
  request.status = status;
  SetEvent(request.done);
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR value, DWORD status, void* info, DWORD length) {
  auto* request = reinterpret_cast<Request*>(value);
  if (!request) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      request->count = *static_cast<DWORD*>(info);
      if (!request->chained || request->count == 0) return Finish(*request, status);
      if (request->buffer.size() < request->count) request->buffer.resize(request->count);
      if (!WinHttpReadData(request->handle, request->buffer.data(), request->count, nullptr)) {
        request->failed = true;
        Finish(*request, status);
      }
      return;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      request->count = length;
      if (!request->chained || length == 0) return Finish(*request, status);
      request->received += length;
      if (!WinHttpQueryDataAvailable(request->handle, nullptr)) {
        request->failed = true;
        Finish(*request, status);
      }
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      request->failed = true;
      return Finish(*request, status);
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      return Finish(*request, status);
    default:
      return;
  }
}

bool Await(Request& request) {
  WaitForSingleObject(request.done, INFINITE);
  return !request.failed;
}

// One GET as the program makes it for a picture: a session of its own, HTTP/1.0, reads of
// what is available. The bytes received, 0 on failure.
std::size_t Get(Mode mode, int port, const std::wstring& object) {
  const bool async = mode != Mode::kBlocking;
  HINTERNET session = WinHttpOpen(L"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)",
                                  WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, async ? WINHTTP_FLAG_ASYNC : 0);
  if (async) WinHttpSetStatusCallback(session, OnStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS, 0);
  HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
  Request request;
  request.handle = WinHttpOpenRequest(connection, L"GET", object.c_str(), L"HTTP/1.0",
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  bool ok = request.handle && WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                 WINHTTP_NO_REQUEST_DATA, 0, 0,
                                                 reinterpret_cast<DWORD_PTR>(&request));
  if (ok && async) ok = Await(request);
  ok = ok && WinHttpReceiveResponse(request.handle, nullptr);
  if (ok && async) ok = Await(request);
  if (ok && mode == Mode::kChained) {
    request.chained = true;
    ok = WinHttpQueryDataAvailable(request.handle, nullptr) && Await(request);
  }
  while (ok && mode != Mode::kChained) {
    DWORD available = 0;
    ok = WinHttpQueryDataAvailable(request.handle, async ? nullptr : &available);
    if (ok && async) ok = Await(request), available = request.count;
    if (!ok || available == 0) break;
    if (request.buffer.size() < available) request.buffer.resize(available);
    DWORD read = 0;
    ok = WinHttpReadData(request.handle, request.buffer.data(), available, async ? nullptr : &read);
    if (ok && async) ok = Await(request), read = request.count;
    if (!ok || read == 0) break;
    request.received += read;
  }
  WinHttpCloseHandle(request.handle);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  CloseHandle(request.done);
  return ok ? request.received : 0;
}

int Main(Mode mode, int rounds) {
  xhs::test::TempDir site;
  std::string bytes(kPictureBytes, 'x');
  for (int i = 0; i < kPictures; ++i) {
    std::filesystem::create_directories(site.Path() / "img");
    std::ofstream(site.Path() / "img" / ("p" + std::to_string(i)), std::ios::binary) << bytes;
  }
  xhs::test::NginxServer nginx(site.Path());
  if (!nginx.Running()) {
    std::fprintf(stderr, "nine_gets_winhttp_bench: nginx did not start\n");
    return 1;
  }
  std::vector<double> times;
  for (int round = -1; round < rounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < kPictures; ++i) {
      if (Get(mode, nginx.Port(), L"/img/p" + std::to_wstring(i)) != kPictureBytes) {
        std::fprintf(stderr, "nine_gets_winhttp_bench: a picture did not arrive whole\n");
        return 1;
      }
    }
    if (round >= 0) times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2] * 1e3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  if (mode == "chained") return Main(Mode::kChained, rounds);
  if (mode == "awaited") return Main(Mode::kAwaited, rounds);
  if (mode == "blocking") return Main(Mode::kBlocking, rounds);
  std::fprintf(stderr, "usage: nine_gets_winhttp_bench chained|awaited|blocking [ROUNDS]\n");
  return 2;
}
