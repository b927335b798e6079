// What WinHttp itself costs under Wine, without the program around it, on the loopback
// site of road_site.hpp; bench/windows/road runs it beside the road.
//   nine_gets_winhttp_bench MODE [ROUNDS]     prints the median in milliseconds
// MODE: "road" or "road-far", the road's own requests on the near or the far site: the
//       short link, the page, then the 9 pictures 4 at a time, each written to a file under
//       a temporary name and renamed, each read chained from the callback as the
//       program reads a body; "road-blocking", "road-far-blocking": the same from
//       synchronous sessions;
//       "chained", "awaited", "blocking": the 9 pictures alone, one after another, on the
//       near site: asynchronous with every next step started from the callback (as the
//       program reads a body), asynchronous with every step awaited by the calling thread,
//       and a synchronous session.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "road_site.hpp"

namespace {

using Clock = std::chrono::steady_clock;

namespace fs = std::filesystem;
using xhs::bench::RoadSite;

enum class Mode { kChained, kAwaited, kBlocking };

struct Request {
  HINTERNET handle = nullptr;
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  bool chained = false;
  DWORD status = 0;
  DWORD count = 0;
  std::vector<char> buffer;
  std::string body;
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
      request->body.append(request->buffer.data(), length);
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

// One GET as the program makes it: a session of its own, reads of what is available. The
// body, or nothing on failure. url is http://127.0.0.1:PORT/path.
std::optional<std::string> Get(Mode mode, const std::string& url, const wchar_t* version) {
  const std::size_t hostStart = url.find("//") + 2;
  const std::size_t colon = url.find(':', hostStart), slash = url.find('/', hostStart);
  const int port = std::atoi(url.c_str() + colon + 1);
  const std::wstring object(url.begin() + static_cast<std::ptrdiff_t>(slash), url.end());
  const bool async = mode != Mode::kBlocking;
  HINTERNET session = WinHttpOpen(L"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)",
                                  WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, async ? WINHTTP_FLAG_ASYNC : 0);
  if (async) WinHttpSetStatusCallback(session, OnStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS, 0);
  // The short link's 302 is read, not followed, as the program reads it.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
  Request request;
  request.handle = WinHttpOpenRequest(connection, L"GET", object.c_str(), version,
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
    request.body.append(request.buffer.data(), read);
  }
  WinHttpCloseHandle(request.handle);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  CloseHandle(request.done);
  if (!ok) return std::nullopt;
  return std::move(request.body);
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The 9 pictures, one after another.
double NineGets(Mode mode, const RoadSite& site) {
  const auto start = Clock::now();
  for (const auto& url : site.PictureUrls()) {
    const auto body = Get(mode, url, L"HTTP/1.0");
    if (!body || body->size() != site.PictureBytes()) return -1;
  }
  return Seconds(start);
}

// The road's requests: the short link and the page as WebRequest asks (HTTP/1.1), then the
// pictures as the jobs fetch them (HTTP/1.0), 4 at a time, each file written whole and renamed.
double Road(Mode mode, const RoadSite& site, const fs::path& folder) {
  const auto start = Clock::now();
  if (!Get(mode, site.ShortUrl(), L"HTTP/1.1") || !Get(mode, site.PageUrl(), L"HTTP/1.1")) {
    return -1;
  }
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto fetch = [&] {
    for (int i; (i = next++) < static_cast<int>(site.PictureUrls().size());) {
      const auto body = Get(mode, site.PictureUrls()[static_cast<std::size_t>(i)], L"HTTP/1.0");
      const fs::path name = folder / ("p" + std::to_string(i));
      const fs::path part = folder / ("p" + std::to_string(i) + ".part");
      std::error_code error;
      if (body && body->size() == site.PictureBytes()) {
        std::ofstream(part, std::ios::binary)
            .write(body->data(), static_cast<std::streamsize>(body->size()));
        fs::rename(part, name, error);
      }
      if (!body || error || fs::file_size(name, error) != site.PictureBytes()) failed = true;
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(fetch);
  for (auto& worker : workers) worker.join();
  return failed ? -1 : Seconds(start);
}

int Main(const std::string& mode, int rounds) {
  const bool road = mode.rfind("road", 0) == 0;
  const bool blocking = mode.find("blocking") != std::string::npos;
  const RoadSite site(mode.rfind("road-far", 0) == 0 ? RoadSite::Kind::kFar
                                                     : RoadSite::Kind::kNear);
  if (!site.Running()) {
    std::fprintf(stderr, "nine_gets_winhttp_bench: the peers did not start\n");
    return 1;
  }
  xhs::test::TempDir folder;
  std::vector<double> times;
  for (int round = -1; round < rounds; ++round) {
    double seconds = -1;
    if (road) {
      const fs::path files = folder.Path() / std::to_string(round + 1);
      fs::create_directories(files);
      seconds = Road(blocking ? Mode::kBlocking : Mode::kChained, site, files);
    } else {
      seconds = NineGets(mode == "chained"   ? Mode::kChained
                         : mode == "awaited" ? Mode::kAwaited
                                             : Mode::kBlocking,
                         site);
    }
    if (seconds < 0) {
      std::fprintf(stderr, "nine_gets_winhttp_bench: a request failed or a picture was cut\n");
      return 1;
    }
    if (round >= 0) times.push_back(seconds);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2] * 1e3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  for (const char* known : {"road", "road-far", "road-blocking", "road-far-blocking", "chained",
                            "awaited", "blocking"}) {
    if (mode == known) return Main(mode, rounds);
  }
  std::fprintf(
      stderr,
      "usage: nine_gets_winhttp_bench road[-far][-blocking]|chained|awaited|blocking [ROUNDS]\n");
  return 2;
}
