#include "platform/transfer_curl.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "platform/pending_events.hpp"

namespace xhs {

namespace {

std::atomic<int> openHandles{0};

FailureCause CauseOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureCause::kNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return FailureCause::kRefused;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return FailureCause::kReset;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureCause::kTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return FailureCause::kTls;
    case CURLE_OUT_OF_MEMORY:
      return FailureCause::kOutOfMemory;
    case CURLE_FILESIZE_EXCEEDED:
      return FailureCause::kTooLarge;
    case CURLE_TOO_MANY_REDIRECTS:
      return FailureCause::kTooManyRedirects;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return FailureCause::kBadAddress;
    default:
      return FailureCause::kOther;
  }
}

}  // namespace

bool CurlTransfer::Open() {
  multi_ = curl_multi_init();
  if (multi_) ++openHandles;
  easy_ = curl_easy_init();
  if (easy_) {
    ++openHandles;
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
  }
  return multi_ && easy_;
}

bool CurlTransfer::SetTimeouts(std::int64_t milliseconds) {
  std::int64_t capped = std::min<std::int64_t>(milliseconds, std::int64_t{1} << 30);
  idleLimit_ = std::chrono::milliseconds(capped);
  // The scheme rule of transfer_policy.hpp in libcurl's terms. The URLs given here are
  // http or https and redirects are followed by hand; this holds should either change.
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // An empty proxy makes libcurl ignore http_proxy and friends; an empty no-proxy list
  // keeps no_proxy from the environment out of a proxy the request sets afterwards.
  curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
  // The watch is the exact idle rule and keeps a picture's time limit; libcurl's own total
  // time-out stays off. libcurl's low-speed check counts body bytes only, so it would end a
  // header block that trickles in without ever stalling.
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 0L);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT, 0L);
  // Downloads run on worker threads; signals would reach the wrong one.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  return curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(capped)) == CURLE_OK;
}

void CurlTransfer::Begin(const TransferSettings& settings, const TransferPolicy& policy) {
  const long version =
      policy.version == HttpVersion::k1_0 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1;
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, version);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBufferBytes));
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy_, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &PrerequestCallback);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  if (!settings.trustFile.empty()) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, settings.trustFile.c_str());
  }
  watch_.emplace(idleLimit_, settings, policy);
}

void CurlTransfer::Detach() {
  if (attached_) curl_multi_remove_handle(multi_, easy_);
  attached_ = false;
}

bool CurlTransfer::Attach() {
  requestStarted_ = false;
  held_ = false;
  done_ = false;
  result_ = CURLE_OK;
  endedByWatch_ = false;
  errorText_[0] = '\0';
  uploadedSoFar_ = 0;
  watch_->MarkActive();
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
  attached_ = true;
  return true;
}

void CurlTransfer::Resume() {
  if (!held_) return;
  held_ = false;
  // libcurl hands the held piece to the write callback from inside this call.
  if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK) {
    done_ = true;
    result_ = CURLE_RECV_ERROR;
  }
}

curl_off_t CurlTransfer::Uploaded() const {
  curl_off_t uploaded = 0;
  curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  return uploaded;
}

void CurlTransfer::Perform() {
  int running = 0;
  if (curl_multi_perform(multi_, &running) != CURLM_OK) {
    done_ = true;
    result_ = CURLE_RECV_ERROR;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
      done_ = true;
      result_ = message->data.result;
    }
  }
  WatchIdle();
}

void CurlTransfer::Wait() {
  int readySockets = 0;
  curl_multi_poll(multi_, nullptr, 0, static_cast<int>(watch_->UntilResponsive().count()),
                  &readySockets);
  watch_->KeepResponsive();
  // Bytes of a header line still arriving move nothing libcurl reports, yet they are
  // progress all the same.
  if (readySockets > 0) watch_->MarkActive();
}

// Counts upload progress as moved and ends the transfer once the watch expires.
void CurlTransfer::WatchIdle() {
  curl_off_t uploaded = Uploaded();
  if (uploaded > uploadedSoFar_) {
    watch_->Moved(static_cast<std::size_t>(uploaded - uploadedSoFar_));
    uploadedSoFar_ = uploaded;
  }
  if (!done_ && watch_->Expired(StepBytes::kSeen)) {
    done_ = true;
    result_ = CURLE_OPERATION_TIMEDOUT;
    endedByWatch_ = true;
  }
}

Failure CurlTransfer::Why() const {
  if (endedByWatch_ && watch_ && watch_->Expiry()) return *watch_->Expiry();
  if (result_ == CURLE_OK) {
    return Failure::Of(FailureCause::kReset, "the connection ended before the answer did");
  }
  std::string detail = curl_easy_strerror(result_);
  if (errorText_[0] != '\0') detail += std::string(": ") + errorText_;
  return Failure::Of(CauseOf(result_), std::move(detail));
}

std::size_t CurlTransfer::HeaderCallback(char* data, std::size_t size, std::size_t count,
                                         void* user) {
  auto& transfer = *static_cast<CurlTransfer*>(user);
  transfer.watch_->Moved(size * count);
  try {
    transfer.receiver_.OnHeaderLine(std::string_view(data, size * count));
  } catch (...) {
    return 0;
  }
  return size * count;
}

std::size_t CurlTransfer::WriteCallback(char* data, std::size_t size, std::size_t count,
                                        void* user) {
  auto& transfer = *static_cast<CurlTransfer*>(user);
  switch (transfer.receiver_.OnBody(data, size * count)) {
    case BodyPiece::kTaken:
      transfer.watch_->Moved(size * count);
      return size * count;
    case BodyPiece::kHeld:
      transfer.held_ = true;
      return CURL_WRITEFUNC_PAUSE;
    case BodyPiece::kRefused:
      break;
  }
  return 0;
}

int CurlTransfer::PrerequestCallback(void* user, char*, char*, int, int) {
  static_cast<CurlTransfer*>(user)->requestStarted_ = true;
  return CURL_PREREQFUNC_OK;
}

void CurlTransfer::Release() {
  Detach();
  if (easy_) {
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
    --openHandles;
  }
  if (multi_) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    --openHandles;
  }
}

int CurlTransfer::OpenHandles() {
  return openHandles.load();
}

}  // namespace xhs
