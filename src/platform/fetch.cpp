#include "platform/fetch.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/curl_policy.hpp"
#include "platform/files.hpp"
#include "platform/large_buffer.hpp"

namespace xhs {

namespace detail {

namespace {
std::atomic<long> transferTimeoutSeconds{kDefaultTimeoutSeconds};
}

void SetTransferTimeoutSeconds(long seconds) {
  transferTimeoutSeconds.store(seconds);
}
long TransferTimeoutSeconds() {
  return transferTimeoutSeconds.load();
}

}  // namespace detail

namespace {

// A redirect loop would otherwise keep a picture job, and with it the lock, for ever.
constexpr long kMaxRedirects = 30;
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
CurlHandle NewHandle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle curl(curl_easy_init());
  if (curl) ApplyCurlPolicy(curl.get(), detail::TransferTimeoutSeconds());
  return curl;
}

struct Receiver {
  CURL* curl = nullptr;
  Bytes body;
  bool sized = false;
};

size_t AppendToBytes(char* data, size_t size, size_t count, void* userData) noexcept try {
  auto& receiver = *static_cast<Receiver*>(userData);
  if (!receiver.sized) {
    // One allocation of the announced size instead of a chain of growing copies, which
    // on a job's fresh thread also means fresh pages for every copy.
    receiver.sized = true;
    curl_off_t length = -1;
    constexpr curl_off_t kLargestReservation = curl_off_t(64) << 20;
    if (curl_easy_getinfo(receiver.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && length <= kLargestReservation) {
      receiver.body.reserve(static_cast<std::size_t>(length));
      AdviseLargeBuffer(receiver.body.data(), receiver.body.capacity());
    }
  }
  // Same element type on both sides, so the copy is one memmove rather than a loop.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  receiver.body.insert(receiver.body.end(), bytes, bytes + size * count);
  return size * count;
} catch (const std::bad_alloc&) {
  return 0;  // ends the transfer; what arrived so far stays the answer
}

size_t AppendToFile(char* data, size_t size, size_t count, void* userData) {
  auto& file = *static_cast<detail::TempFile*>(userData);
  return file.Write(data, size * count) ? size * count : 0;
}

// HTTP/1.0 GET with the old browser's User-Agent and "Accept: */*", redirects followed,
// nothing cache-related sent (libcurl keeps no cache). headers must outlive the transfer.
void SetUpPlainGet(CURL* curl, const std::string& address, curl_slist* headers) {
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
}

}  // namespace

Bytes FetchUrlBytes(std::string_view url) {
  if (url.empty()) return {};
  CurlHandle curl = NewHandle();
  if (!curl) return {};
  HeaderList headers(curl_slist_append(nullptr, "Accept: */*"));
  if (!headers) return {};
  const std::string address(url);
  SetUpPlainGet(curl.get(), address, headers.get());
  Receiver receiver;
  receiver.curl = curl.get();
  curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendToBytes);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &receiver);
  // Whatever arrived is the answer, also when the transfer broke off.
  curl_easy_perform(curl.get());
  return std::move(receiver.body);
}

bool DownloadUrlToFile(std::string_view url, const std::filesystem::path& path) {
  if (url.empty()) return false;
  CurlHandle curl = NewHandle();
  if (!curl) return false;
  detail::TempFile file;
  if (!file.Open(path)) return false;
  const std::string address(url);
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
  // An error page is no video: stop at its status instead of receiving its body.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendToFile);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &file);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return false;
  return file.Commit();
}

}  // namespace xhs
