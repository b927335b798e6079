#include "platform/async_request_winhttp.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cwchar>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/status_callback_winhttp.hpp"

namespace xhs {

namespace {

std::atomic<int> openHandles{0};

// Wine's WinHttp hands on the socket's own error (WSAE*) where Windows' names it in its terms.
FailureCause CauseOfWinHttpError(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return FailureCause::kNameNotResolved;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return FailureCause::kRefused;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
      return FailureCause::kReset;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return FailureCause::kTimedOut;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return FailureCause::kTls;
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
    case ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW:
    case ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW:
      return FailureCause::kTooLarge;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return FailureCause::kBadAddress;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return FailureCause::kOutOfMemory;
    default:
      return FailureCause::kOther;
  }
}

}  // namespace

Failure WinHttpFailure(DWORD error) {
  std::string detail = "WinHttp error " + std::to_string(error);
  // The ERROR_WINHTTP_* texts live in winhttp.dll, the others with the system's.
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  if (length > 0 && words) {
    std::wstring_view said(words, length);
    while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r')) said.remove_suffix(1);
    if (!said.empty()) detail += ": " + NarrowUtf8(said);
  }
  if (words) LocalFree(words);
  return Failure::Of(CauseOfWinHttpError(error), std::move(detail));
}

std::wstring WidenUtf8(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  int size = static_cast<int>(utf8.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string NarrowUtf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(length, 0)), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  }
  return utf8;
}

HINTERNET OpenAsyncSession(const wchar_t* agent, DWORD accessType, const wchar_t* proxyName) {
  HINTERNET session =
      WinHttpOpen(agent, accessType, proxyName, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session) return nullptr;
  ++openHandles;
  // Redirects are followed hop by hop by the callers, which decide what goes along.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  bool ok = WinHttpSetStatusCallback(session, OnWinHttpStatus,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                         WINHTTP_CALLBACK_FLAG_HANDLES |
                                         WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                     0) != WINHTTP_INVALID_STATUS_CALLBACK &&
            WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  if (!ok) CloseWinHttpHandle(session);
  return session;
}

HINTERNET ConnectTo(HINTERNET session, const HttpAddress& server) {
  if (!session || server.port < 1 || server.port > 65535) return nullptr;
  const std::wstring host = WidenUtf8(server.ConnectHost());
  HINTERNET connection =
      WinHttpConnect(session, host.c_str(), static_cast<INTERNET_PORT>(server.port), 0);
  if (connection) ++openHandles;
  return connection;
}

void CloseWinHttpHandle(HINTERNET& handle) {
  if (!handle) return;
  WinHttpCloseHandle(handle);
  handle = nullptr;
  --openHandles;
}

int OpenWinHttpHandles() {
  return openHandles.load();
}

AsyncRequest::~AsyncRequest() {
  Close();
}

bool AsyncRequest::Open(HINTERNET connection, const std::wstring& verb, const HttpAddress& address,
                        const wchar_t* version) {
  Close();
  if (!connection) return false;
  const std::wstring object = WidenUtf8(address.target);
  handle_ =
      WinHttpOpenRequest(connection, verb.c_str(), object.c_str(), version, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, address.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!handle_) {
    failure_ = WinHttpFailure(GetLastError());
    return false;
  }
  ++openHandles;
  context_ = new AsyncRequestContext;
  // From here on WinHttp reports this handle's completions, and its closing, to the context.
  ++context_->references;
  DWORD_PTR value = reinterpret_cast<DWORD_PTR>(context_);
  if (!context_->completed ||
      !WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
    context_->Release();
    Close();
    return false;
  }
  broken_ = false;
  return true;
}

bool AsyncRequest::Await(TransferWatch& watch, StepBytes bytes, const std::function<bool()>& done) {
  // Where the bytes are unseen (the request going out, the header block coming in) the
  // whole step must end within the idle limit. WinHttp's own time-outs are not relied
  // on: Wine's waits for the header block without any.
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    DWORD waited = WaitForSingleObject(context_->completed,
                                       static_cast<DWORD>(watch.UntilResponsive().count()));
    watch.KeepResponsive();
    if (waited == WAIT_OBJECT_0) {
      if (context_->status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
        return Fail(WinHttpFailure(context_->error));
      }
      if (done()) return true;
      continue;
    }
    if (waited != WAIT_TIMEOUT) return Fail(Failure::Of(FailureCause::kOther, "the wait failed"));
    if (bytes == StepBytes::kUnseen &&
        std::chrono::steady_clock::now() - start >= watch.IdleLimit()) {
      return Fail(
          Failure::Of(FailureCause::kTimedOut,
                      "no step within " + std::to_string(watch.IdleLimit().count()) + " ms"));
    }
    if (watch.Expired(bytes)) return Fail(*watch.Expiry());
  }
}

bool AsyncRequest::Fail(Failure why) {
  broken_ = true;
  failure_ = std::move(why);
  return false;
}

bool AsyncRequest::Await(TransferWatch& watch, StepBytes bytes, DWORD expected) {
  return Await(watch, bytes, [&] { return context_->status == expected; });
}

bool AsyncRequest::Send(Bytes body, TransferWatch& watch) {
  if (!handle_ || broken_ || body.size() > MAXDWORD) return false;
  context_->body = std::move(body);
  context_->status = 0;
  context_->requestSent = false;
  context_->sendCompleted = false;
  auto length = static_cast<DWORD>(context_->body.size());
  void* data = length ? context_->body.data() : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length,
                          reinterpret_cast<DWORD_PTR>(context_))) {
    return Fail(WinHttpFailure(GetLastError()));
  }
  // Sent once its bytes are out; a server that then keeps silent has not answered.
  if (!Await(watch, StepBytes::kUnseen,
             [&] { return context_->requestSent || context_->sendCompleted; })) {
    return false;
  }
  watch.Moved(length + 1);
  return true;
}

bool AsyncRequest::Receive(TransferWatch& watch) {
  if (!handle_ || broken_) return false;
  if (!context_->sendCompleted &&
      !Await(watch, StepBytes::kUnseen, [&] { return context_->sendCompleted.load(); })) {
    return false;
  }
  if (!WinHttpReceiveResponse(handle_, nullptr)) return Fail(WinHttpFailure(GetLastError()));
  if (!Await(watch, StepBytes::kUnseen, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)) return false;
  // WinHttp is done with the body once the response has come.
  context_->body = Bytes();
  DWORD size = 0;
  WinHttpQueryHeaders(handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  watch.Moved(size / sizeof(wchar_t) + 1);
  return true;
}

bool AsyncRequest::ReadBody(TransferWatch& watch, std::optional<std::uint64_t> length,
                            const std::function<bool(const std::uint8_t*, std::size_t)>& sink) {
  if (!handle_ || broken_) return false;
  if (length == 0) return true;
  AsyncRequestContext& context = *context_;
  context.handle = handle_;
  {
    std::lock_guard<std::mutex> hold(context.chainMutex);
    context.pending.clear();
    context.chainEnded = context.chainFailed = context.abandoned = false;
    context.error = 0;
  }
  context.chaining = true;
  const bool started = WinHttpQueryDataAvailable(handle_, nullptr);
  std::optional<Failure> why;
  if (!started) why = WinHttpFailure(GetLastError());
  std::vector<std::uint8_t> taken;
  bool whole = false;
  while (started) {
    DWORD waited =
        WaitForSingleObject(context.completed, static_cast<DWORD>(watch.UntilResponsive().count()));
    watch.KeepResponsive();
    bool ended;
    bool failed;
    DWORD error = 0;
    {
      std::lock_guard<std::mutex> hold(context.chainMutex);
      taken.swap(context.pending);
      ended = context.chainEnded;
      failed = context.chainFailed;
      error = context.error;
    }
    if (!taken.empty()) {
      watch.Moved(taken.size());
      // Wine's WinHttp hands on what the server sent past the announced length.
      const std::size_t kept =
          length ? static_cast<std::size_t>(std::min<std::uint64_t>(taken.size(), *length))
                 : taken.size();
      if (!sink(taken.data(), kept)) {
        why = Failure::Of(FailureCause::kOther, "the body was refused by its reader");
        break;
      }
      if (length) *length -= kept;
      taken.clear();
    }
    if (failed) {
      why = WinHttpFailure(error);
      break;
    }
    if (ended || length == 0) {
      whole = true;
      break;
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) {
      why = Failure::Of(FailureCause::kOther, "the wait failed");
      break;
    }
    if (watch.Expired(StepBytes::kSeen)) {
      why = *watch.Expiry();
      break;
    }
  }
  {
    // No step may start on the handle once the caller goes on to close it.
    std::unique_lock<std::mutex> hold(context.chainMutex);
    context.abandoned = true;
    context.quiet.wait(hold, [&] { return context.stepsStarting == 0; });
  }
  if (!whole) return Fail(why.value_or(Failure::Of(FailureCause::kReset, "the body broke off")));
  return true;
}

int AsyncRequest::StatusCode() const {
  if (!handle_) return 0;
  DWORD code = 0;
  DWORD size = sizeof code;
  if (!WinHttpQueryHeaders(handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(code);
}

std::optional<std::wstring> AsyncRequest::QueryHeader(DWORD query) const {
  if (!handle_) return std::nullopt;
  DWORD size = 0;
  WinHttpQueryHeaders(handle_, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(handle_, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

std::optional<std::wstring> AsyncRequest::LastLocation() const {
  std::optional<std::wstring> block = QueryHeader(WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!block) return std::nullopt;
  std::optional<std::wstring> location;
  for (std::size_t start = 0; start < block->size();) {
    std::size_t end = block->find(L"\r\n", start);
    if (end == std::wstring::npos) end = block->size();
    std::wstring_view line(block->data() + start, end - start);
    start = end + 2;
    if (line.size() < 9 || _wcsnicmp(line.data(), L"location:", 9) != 0) continue;
    line.remove_prefix(9);
    while (!line.empty() && (line.front() == L' ' || line.front() == L'\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == L' ' || line.back() == L'\t')) line.remove_suffix(1);
    location = std::wstring(line);
  }
  return location;
}

std::optional<std::uint64_t> AsyncRequest::AnnouncedLength() const {
  // A chunked body has the length its chunks give (RFC 9112, 6.3), as libcurl reads it.
  if (QueryHeader(WINHTTP_QUERY_TRANSFER_ENCODING)) return std::nullopt;
  std::optional<std::wstring> value = QueryHeader(WINHTTP_QUERY_CONTENT_LENGTH);
  if (!value || value->empty()) return std::nullopt;
  wchar_t* end = nullptr;
  std::uint64_t length = std::wcstoull(value->c_str(), &end, 10);
  if (end == value->c_str()) return std::nullopt;
  return length;
}

void AsyncRequest::Close() {
  CloseWinHttpHandle(handle_);
  if (context_) context_->Release();
  context_ = nullptr;
  broken_ = false;
  failure_.reset();
}

}  // namespace xhs
