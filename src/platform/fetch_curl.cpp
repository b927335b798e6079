#include "platform/fetch.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/files.hpp"
#include "platform/large_buffer.hpp"
#include "platform/policy_curl.hpp"
#include "platform/transfer_policy.hpp"

namespace xhs {

namespace {

// Large reads for large files; pictures keep libcurl's default buffer.
constexpr long kReceiveBufferBytes = 256 * 1024;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// curl_global_init is not safe to race with other threads' first transfer.
CurlHandle NewHandle(const TransferSettings& settings) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle curl(curl_easy_init());
  if (!curl) return curl;
  ApplyCurlPolicy(curl.get(), static_cast<long>((settings.timeout.count() + 999) / 1000));
  if (!settings.trustFile.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, settings.trustFile.c_str());
  }
  return curl;
}

// One transfer's watch and sink: the stall floor, the redirects it may take, and the body
// in memory (up to limit bytes) or in a file.
struct Transfer {
  explicit Transfer(const TransferSettings& settings) : stall(settings.stallWindow) {}
  CURL* curl = nullptr;
  StallWatch stall;
  std::int64_t received = 0;  // header and body bytes, for the stall floor
  bool secureSoFar = false;
  Bytes body;
  bool sized = false;
  std::size_t limit = kMaxPictureBytes;
  bool failed = false;  // over the limit, out of memory, or a refused redirect
  detail::TempFile* file = nullptr;
};

size_t CountHeader(char*, size_t size, size_t count, void* userData) {
  static_cast<Transfer*>(userData)->received += static_cast<std::int64_t>(size * count);
  return size * count;
}

size_t AppendToBytes(char* data, size_t size, size_t count, void* userData) noexcept try {
  auto& transfer = *static_cast<Transfer*>(userData);
  const std::size_t n = size * count;
  transfer.received += static_cast<std::int64_t>(n);
  if (!transfer.sized) {
    // One allocation of the announced size instead of a chain of growing copies, which
    // on a job's fresh thread also means fresh pages for every copy.
    transfer.sized = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      if (static_cast<std::uint64_t>(length) > transfer.limit) {
        transfer.failed = true;
        return 0;
      }
      transfer.body.reserve(static_cast<std::size_t>(length));
      AdviseLargeBuffer(transfer.body.data(), transfer.body.capacity());
    }
  }
  if (n > transfer.limit - transfer.body.size()) {
    transfer.failed = true;
    return 0;
  }
  // Same element type on both sides, so the copy is one memmove rather than a loop.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  transfer.body.insert(transfer.body.end(), bytes, bytes + n);
  return n;
} catch (const std::bad_alloc&) {
  static_cast<Transfer*>(userData)->failed = true;
  return 0;  // ends the transfer; what arrived so far stays the answer
}

size_t AppendToFile(char* data, size_t size, size_t count, void* userData) {
  auto& transfer = *static_cast<Transfer*>(userData);
  transfer.received += static_cast<std::int64_t>(size * count);
  return transfer.file->Write(data, size * count) ? size * count : 0;
}

int WatchStall(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(userData);
  const bool stalled =
      transfer.stall.Stalled(transfer.received + uploaded, std::chrono::steady_clock::now());
  return stalled ? 1 : 0;
}

// Called before each request goes out, the first and every redirect's.
int CheckHop(void* userData, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(userData);
  char* url = nullptr;
  curl_easy_getinfo(transfer.curl, CURLINFO_EFFECTIVE_URL, &url);
  const bool secure = url && strncasecmp(url, "https:", 6) == 0;
  if (!RedirectAllowed(transfer.secureSoFar, secure)) {
    transfer.failed = true;
    return CURL_PREREQFUNC_ABORT;
  }
  transfer.secureSoFar = secure;
  return CURL_PREREQFUNC_OK;
}

// Redirects followed (http and https only, never down to http), at most kMaxDownloadRedirects, and
// the stall floor watched. transfer must outlive the perform.
void WatchTransfer(CURL* curl, Transfer& transfer) {
  transfer.curl = curl;
  transfer.stall.Start(std::chrono::steady_clock::now());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxDownloadRedirects));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CountHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchStall);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, CheckHop);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
}

// HTTP/1.0 GET with the old browser's User-Agent and "Accept: */*", nothing cache-related
// sent (libcurl keeps no cache), into transfer.body. The result of the transfer and the
// last answer's status.
std::pair<CURLcode, long> FetchInto(std::string_view url, Transfer& transfer,
                                    const TransferSettings& settings) {
  CurlHandle curl = NewHandle(settings);
  if (!curl) return {CURLE_FAILED_INIT, 0};
  HeaderList headers(curl_slist_append(nullptr, "Accept: */*"));
  if (!headers) return {CURLE_OUT_OF_MEMORY, 0};
  const std::string address(url);
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT,
                   "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendToBytes);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  WatchTransfer(curl.get(), transfer);
  const CURLcode result = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return {result, status};
}

}  // namespace

Bytes FetchUrlBytes(std::string_view url, const TransferSettings& settings) {
  if (url.empty()) return {};
  Transfer transfer(settings);
  // Whatever arrived is the answer, also when the transfer broke off.
  FetchInto(url, transfer, settings);
  return std::move(transfer.body);
}

std::optional<Bytes> FetchCompleteBody(std::string_view url, const TransferSettings& settings) {
  if (url.empty()) return std::nullopt;
  Transfer transfer(settings);
  const auto [result, status] = FetchInto(url, transfer, settings);
  if (result != CURLE_OK || transfer.failed || status < 200 || status > 299) return std::nullopt;
  return std::move(transfer.body);
}

bool DownloadUrlToFile(std::string_view url, const std::filesystem::path& path,
                       const TransferSettings& settings) {
  if (url.empty()) return false;
  CurlHandle curl = NewHandle(settings);
  if (!curl) return false;
  detail::TempFile file;
  if (!file.Open(path)) return false;
  Transfer transfer(settings);
  transfer.file = &file;
  const std::string address(url);
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  // An error page is no video: stop at its status instead of receiving its body.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendToFile);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  WatchTransfer(curl.get(), transfer);
  if (curl_easy_perform(curl.get()) != CURLE_OK || transfer.failed) return false;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return false;
  return file.Commit();
}

}  // namespace xhs
