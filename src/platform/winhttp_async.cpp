/*
 * Runs HTTP requests over asynchronous WinHttp while the calling thread waits in short slices and
 * keeps its window responsive. A session carries the status callback, connections and requests are
 * opened beneath it, and a request goes through Open, Send, Receive and ReadBody in that order.
 * The callback works on WinHttp's threads and meets the caller in a reference-counted context: it
 * stores a result there, then signals an event. TransferWatch decides when a silent transfer is
 * given up, and a failed step marks the request broken, so later steps refuse to run. The address
 * functions split URLs and resolve redirect targets for the callers.
 */
#include "platform/winhttp_async.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/pending_events.hpp"
#include "text/ascii.hpp"
#include "text/request_target.hpp"

namespace xhs {

namespace {

// Sessions, connections and requests now open. Each successful open adds one and
// CloseWinHttpHandle takes one off, so a handle closed by any other route would leave the count
// too high.
std::atomic<int> openHandles{0};

// Without a '#', find gives npos and substr keeps the whole text.
std::string WithoutFragment(std::string_view reference) {
  return std::string(reference.substr(0, reference.find('#')));
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
  // For "/a/b/../c", "/a" and "/b" move to output, "/../c" becomes "/c" while "/b" is dropped
  // again, and the result is "/a/c".
  std::string output;
  std::string input(path);
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.erase(0, 3);
    } else if (input.rfind("./", 0) == 0 || input.rfind("/./", 0) == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0 || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      // With no segment left to drop, output becomes empty, so a path cannot climb above the root:
      // "/../x" gives "/x".
      std::size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search starts past a leading slash, so a segment moves together with the slash before
      // it, and the slash after it stays to open the next round.
      std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

bool HasScheme(std::string_view reference) {
  std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0 || reference.find_first_of("/?") < colon) {
    return false;
  }
  return std::isalpha(static_cast<unsigned char>(reference.front())) &&
         std::all_of(reference.begin(), reference.begin() + colon, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

}  // namespace

// The first conversion call only measures and the second fills the string. The size is passed
// explicitly, so the view needs no terminator and none is counted. An empty result stands for
// empty input, oversized input or a failed conversion alike.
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

bool WinHttpAddress::SameHost(const WinHttpAddress& other) const {
  return EqualsIgnoringCase(host, other.host);
}

bool WinHttpAddress::SameOrigin(const WinHttpAddress& other) const {
  return secure == other.secure && SameHost(other) && port == other.port;
}

std::wstring WinHttpAddress::ConnectName() const {
  std::string_view name = host;
  // WinHttpConnect takes an IPv6 literal without its brackets.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return WidenUtf8(name);
}

std::wstring WinHttpAddress::Object() const {
  return WidenUtf8(target);
}

std::optional<WinHttpAddress> CrackAddress(std::string_view url) {
  std::wstring wide = WidenUtf8(url);
  if (wide.empty()) return std::nullopt;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into the cracked string instead of a
  // copy. The parts therefore point into wide, which must stay alive and unchanged until they have
  // been read.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  WinHttpAddress address;
  address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  address.host = NarrowUtf8(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
  if (address.host.empty()) return std::nullopt;
  // An IPv6 host is kept in brackets so that ":port" can follow it without ambiguity, as in
  // "[::1]:8080". ConnectName takes them off again.
  if (address.host.find(':') != std::string::npos && address.host.front() != '[') {
    address.host = "[" + address.host + "]";
  }
  address.port = parts.nPort;
  std::wstring target;
  if (parts.dwUrlPathLength > 0) target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.dwExtraInfoLength > 0) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The extra info may hold a fragment behind the query, which is cut before escaping so that '#'
  // is still recognisable as its start.
  address.target = EscapeRequestTarget(WithoutFragment(NarrowUtf8(target)));
  // A request target must begin with a slash: "?q=1" becomes "/?q=1" and an empty one "/".
  if (address.target.empty() || address.target.front() != '/') address.target.insert(0, "/");
  return address;
}

std::optional<WinHttpAddress> ResolveLocation(const WinHttpAddress& from,
                                              std::string_view location) {
  // The fragment goes first, so a location of just "#top" counts as empty below and resolves to
  // the current target, query included.
  std::string reference = WithoutFragment(location);
  if (HasScheme(reference)) return CrackAddress(reference);
  std::string scheme = from.secure ? "https:" : "http:";
  if (reference.rfind("//", 0) == 0) return CrackAddress(scheme + reference);
  std::string path = from.target.substr(0, from.target.find('?'));
  std::string merged;
  if (reference.empty()) {
    merged = from.target;
  } else if (reference.front() == '/') {
    merged = reference;
  } else if (reference.front() == '?') {
    merged = path + reference;
  } else {
    // A relative path replaces what follows the last slash: "c" against "/a/b?x=1" gives "/a/c",
    // as the old query was already cut from path.
    merged = path.substr(0, path.rfind('/') + 1) + reference;
  }
  // Dot segments are removed from the path alone, since "../" inside a query is data and must pass
  // unchanged.
  std::size_t query = merged.find('?');
  std::string mergedPath = RemoveDotSegments(merged.substr(0, query));
  if (mergedPath.empty() || mergedPath.front() != '/') mergedPath.insert(0, "/");
  // The port is always written out, so a relative redirect stays on a port such as 8080 instead of
  // falling back to the scheme's default.
  std::string authority = from.host + ":" + std::to_string(from.port);
  return CrackAddress(scheme + "//" + authority + mergedPath +
                      (query == std::string::npos ? std::string() : merged.substr(query)));
}

// Both clocks start at construction, so the wait for the first byte already counts against the
// idle limit.
TransferWatch::TransferWatch(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) {
  lastByte_ = lastResponsive_ = Clock::now();
  stall_.Start(lastByte_);
}

void TransferWatch::Moved(std::size_t bytes) {
  // An empty report must not renew the idle clock, or a silent transfer could be kept alive by it.
  if (bytes == 0) return;
  lastByte_ = Clock::now();
  moved_ += static_cast<std::int64_t>(bytes);
}

// The idle limit is tested only where the caller can see bytes arrive. Await times the other steps
// as a whole, and the stall rule is asked in both cases.
bool TransferWatch::Expired(bool bytesVisible) {
  auto now = Clock::now();
  if (bytesVisible && now - lastByte_ >= idleLimit_) return true;
  return stall_.Stalled(moved_, now);
}

void TransferWatch::KeepResponsive() {
  auto now = Clock::now();
  if (now - lastResponsive_ < std::chrono::milliseconds(kResponsivenessIntervalMs)) return;
  lastResponsive_ = now;
  KeepWindowResponsive();
}

// At least 1 ms is returned. An overdue interval gives a negative number, which the callers' cast
// to DWORD would turn into a wait of weeks, and zero would make them spin.
std::chrono::milliseconds TransferWatch::UntilResponsive() const {
  auto left = std::chrono::milliseconds(kResponsivenessIntervalMs) -
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastResponsive_);
  return std::max(left, std::chrono::milliseconds(1));
}

// What one request handle shares with WinHttp's callbacks. The caller holds one reference
// and WinHttp another from the moment the handle carries the context until it reports the
// handle closing.
struct AsyncRequestContext {
  std::atomic<int> references{1};
  // Resets itself when a wait succeeds, and signals set before that merge into one. Waiters
  // therefore look at the stored state after waking and never count wakes.
  HANDLE completed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Written by the callback before it signals completed.
  DWORD status = 0;
  DWORD error = 0;
  DWORD count = 0;
  // The request's bytes have gone out (Wine's WinHttp completes the send only once the
  // answer's header block is in as well).
  std::atomic<bool> requestSent{false};
  // Kept apart from status because Send may return before this completion arrives, and Receive has
  // to learn later whether it did.
  std::atomic<bool> sendCompleted{false};
  // Buffers WinHttp reads from or writes into while an operation runs.
  Bytes body;
  // Changed only between reads, because WinHttp writes into it while one is running.
  std::vector<std::uint8_t> buffer;

  // While the body is read, the callback starts each next step itself: a hop to the
  // waiting thread and back for every few KiB costs more than the transfer (Wine's
  // WinHttp hands out 8 KiB at a time). Each read is of what is there, never more, so
  // bytes keep arriving for the watch. The bytes read wait in pending for that thread.
  HINTERNET handle = nullptr;
  // Once ReadBody sets this it stays set for the context's life, and data, read and error notices
  // go to OnChainStep.
  std::atomic<bool> chaining{false};
  // Guards pending and the chain's flags and step count, which WinHttp's thread and the reader
  // both use.
  std::mutex chainMutex;
  std::vector<std::uint8_t> pending;
  bool chainEnded = false;   // the body is complete
  bool chainFailed = false;  // a step failed
  bool abandoned = false;    // the reader gave up: no further steps
  int stepsStarting = 0;     // calls the callback is making into WinHttp
  std::condition_variable quiet;

  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // Either thread may be the one to delete, and a caller must not touch the context afterwards.
  void Release() {
    if (references.fetch_sub(1) == 1) {
      if (completed) CloseHandle(completed);
      delete this;
    }
  }
};

namespace {

// One step of a body read started by AsyncRequest::ReadBody, on WinHttp's thread: the
// next read of what is available, or the next query after a read. False for a status
// the chain does not handle. WinHttp may run the callback inside the call that starts a
// step, so no lock is held across one.
bool OnChainStep(AsyncRequestContext& context, DWORD status, void* info, DWORD length) {
  const bool available = status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE;
  const bool read = status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE;
  const bool error = status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
  if (!available && !read && !error) return false;
  std::unique_lock<std::mutex> hold(context.chainMutex);
  // The notice still counts as handled, so the late completion of an abandoned read starts nothing
  // more.
  if (context.abandoned) return true;
  DWORD count = 0;
  if (error) {
    context.chainFailed = true;
  } else if (available) {
    count = info ? *static_cast<DWORD*>(info) : 0;
    // No bytes available, once the query has completed, is how WinHttp reports the end of the
    // body.
    if (count == 0) context.chainEnded = true;
  } else if (length == 0) {
    // WinHttp ends a body that stops short of its announced length with a zero read.
    context.chainEnded = true;
  } else {
    // An exception must not travel out through WinHttp's frames, so running out of memory becomes
    // an ordinary chain failure.
    try {
      context.pending.insert(context.pending.end(), context.buffer.data(),
                             context.buffer.data() + length);
    } catch (...) {
      context.chainFailed = true;
    }
  }
  if (context.chainEnded || context.chainFailed) {
    hold.unlock();
    SetEvent(context.completed);
    return true;
  }
  if (available) {
    try {
      // The query has completed and the next read has not begun, so the buffer can be replaced
      // here. It grows to the largest amount announced and is not shrunk.
      if (context.buffer.size() < count) context.buffer.assign(count, 0);
    } catch (...) {
      context.chainFailed = true;
      hold.unlock();
      SetEvent(context.completed);
      return true;
    }
  }
  // The reader is woken by the first bytes after it took the last ones.
  const bool wake = read && context.pending.size() == length;
  // Raised under the same lock as the abandoned test. ReadBody thus either stops this step before
  // it begins or sees the count and waits for the call to return.
  ++context.stepsStarting;
  hold.unlock();
  if (wake) SetEvent(context.completed);
  const bool started = available
                           ? WinHttpReadData(context.handle, context.buffer.data(), count, nullptr)
                           : WinHttpQueryDataAvailable(context.handle, nullptr);
  hold.lock();
  // A call that fails to start brings no completion, so the failure is recorded here and the
  // reader woken below. Otherwise it would wait until the watch expires.
  if (!started) context.chainFailed = true;
  --context.stepsStarting;
  hold.unlock();
  context.quiet.notify_all();
  if (!started) SetEvent(context.completed);
  return true;
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR contextValue, DWORD status, void* info, DWORD length) {
  auto* context = reinterpret_cast<AsyncRequestContext*>(contextValue);
  if (!context) return;  // session and connection handles carry none
  // OnChainStep declines the closing notice, which must still reach the switch so that WinHttp's
  // reference is released.
  if (context->chaining && OnChainStep(*context, status, info, length)) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // The context may be gone after this, so the event is not signalled.
      context->Release();
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      context->count = info ? *static_cast<DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      context->count = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      context->error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      // Leaves status alone, as this is a progress notice and not a completion. Send waits on the
      // flag instead.
      context->requestSent = true;
      SetEvent(context->completed);
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      context->sendCompleted = true;
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  // Stored before the signal, so the thread woken by the event reads the status that belongs to
  // it.
  context->status = status;
  SetEvent(context->completed);
}

}  // namespace

HINTERNET OpenAsyncSession(const wchar_t* agent, DWORD accessType, const wchar_t* proxyName) {
  HINTERNET session =
      WinHttpOpen(agent, accessType, proxyName, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session) return nullptr;
  // Counted before the options are set, because the failure path below closes through
  // CloseWinHttpHandle, which subtracts one.
  ++openHandles;
  // Redirects are followed hop by hop by the callers, which decide what goes along.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  // Connections and requests inherit the callback from the session when they are created, so it
  // must be in place before ConnectTo is used.
  bool ok = WinHttpSetStatusCallback(session, OnStatus,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                         WINHTTP_CALLBACK_FLAG_HANDLES |
                                         WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                     0) != WINHTTP_INVALID_STATUS_CALLBACK &&
            WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // Closing also sets session to null, so the return below reports the failure.
  if (!ok) CloseWinHttpHandle(session);
  return session;
}

HINTERNET ConnectTo(HINTERNET session, const std::wstring& host, int port) {
  // INTERNET_PORT has 16 bits, so 65536 would wrap to 0, and WinHttp takes 0 as a request for the
  // default port.
  if (!session || port < 1 || port > 65535) return nullptr;
  HINTERNET connection = WinHttpConnect(session, host.c_str(), static_cast<INTERNET_PORT>(port), 0);
  if (connection) ++openHandles;
  return connection;
}

// Takes the handle by reference and nulls it, so a second close does nothing and the count falls
// once per handle.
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

bool AsyncRequest::Open(HINTERNET connection, const std::wstring& verb, const std::wstring& object,
                        const wchar_t* version, DWORD flags) {
  Close();
  if (!connection) return false;
  handle_ = WinHttpOpenRequest(connection, verb.c_str(), object.c_str(), version,
                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!handle_) return false;
  ++openHandles;
  context_ = new AsyncRequestContext;
  // From here on WinHttp reports this handle's completions, and its closing, to the context.
  ++context_->references;
  DWORD_PTR value = reinterpret_cast<DWORD_PTR>(context_);
  if (!context_->completed ||
      !WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
    // Gives back the reference meant for WinHttp. Without the context value the closing notice
    // cannot find the context to release it, and Close drops only the caller's.
    context_->Release();
    Close();
    return false;
  }
  broken_ = false;
  return true;
}

bool AsyncRequest::Await(TransferWatch& watch, bool bytesVisible,
                         const std::function<bool()>& done) {
  // Where the bytes are not visible (the request going out, the header block coming in)
  // the whole step must end within the idle limit. WinHttp's own time-outs are not relied
  // on: Wine's waits for the header block without any.
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    // The wait is cut into slices no longer than the time to the next responsiveness call, so the
    // window is served even while nothing arrives.
    DWORD waited = WaitForSingleObject(context_->completed,
                                       static_cast<DWORD>(watch.UntilResponsive().count()));
    watch.KeepResponsive();
    if (waited == WAIT_OBJECT_0) {
      if (context_->status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) break;
      // A wake may belong to an earlier notice, such as the send completing while headers are
      // awaited. The loop then waits again.
      if (done()) return true;
      continue;
    }
    const bool stepTooLong =
        !bytesVisible && std::chrono::steady_clock::now() - start >= watch.IdleLimit();
    if (waited != WAIT_TIMEOUT || stepTooLong || watch.Expired(bytesVisible)) break;
  }
  // An operation may still be running on the handle, so the request is not usable for further
  // steps until Open or Close resets it.
  broken_ = true;
  return false;
}

bool AsyncRequest::Await(TransferWatch& watch, bool bytesVisible, DWORD expected) {
  return Await(watch, bytesVisible, [&] { return context_->status == expected; });
}

bool AsyncRequest::Send(Bytes body, TransferWatch& watch) {
  if (!handle_ || broken_ || body.size() > MAXDWORD) return false;
  // The context owns the body because WinHttp reads it after this call has returned, perhaps even
  // after the request object is gone.
  context_->body = std::move(body);
  // Results of an earlier exchange on this handle are cleared before sending, or Await could take
  // them for this one's.
  context_->status = 0;
  context_->requestSent = false;
  context_->sendCompleted = false;
  auto length = static_cast<DWORD>(context_->body.size());
  void* data = length ? context_->body.data() : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length,
                          reinterpret_cast<DWORD_PTR>(context_))) {
    broken_ = true;
    return false;
  }
  // Sent once its bytes are out; a server that then keeps silent has not answered.
  if (!Await(watch, false, [&] { return context_->requestSent || context_->sendCompleted; })) {
    return false;
  }
  // The extra one makes a request without a body count as progress too, since Moved ignores zero.
  watch.Moved(length + 1);
  return true;
}

bool AsyncRequest::Receive(TransferWatch& watch) {
  if (!handle_ || broken_) return false;
  // Send may have returned when the bytes went out. WinHttp accepts the call for the response only
  // after the send itself has completed.
  if (!context_->sendCompleted &&
      !Await(watch, false, [&] { return context_->sendCompleted.load(); })) {
    return false;
  }
  if (!WinHttpReceiveResponse(handle_, nullptr)) {
    broken_ = true;
    return false;
  }
  if (!Await(watch, false, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)) return false;
  // WinHttp is done with the body once the response has come.
  context_->body = Bytes();
  DWORD size = 0;
  // Called without a buffer, this fails but leaves the header block's size in bytes, which is all
  // that is needed: 400 bytes are credited as 200 characters plus one.
  WinHttpQueryHeaders(handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  watch.Moved(size / sizeof(wchar_t) + 1);
  return true;
}

bool AsyncRequest::ReadBody(TransferWatch& watch,
                            const std::function<bool(const std::uint8_t*, std::size_t)>& sink) {
  if (!handle_ || broken_) return false;
  AsyncRequestContext& context = *context_;
  // The handle and the cleared state must be ready before chaining is set, and chaining before the
  // first query, because the callback may already run inside that query.
  context.handle = handle_;
  {
    std::lock_guard<std::mutex> hold(context.chainMutex);
    context.pending.clear();
    context.chainEnded = context.chainFailed = context.abandoned = false;
  }
  context.chaining = true;
  const bool started = WinHttpQueryDataAvailable(handle_, nullptr);
  std::vector<std::uint8_t> taken;
  bool whole = false;
  while (started) {
    DWORD waited =
        WaitForSingleObject(context.completed, static_cast<DWORD>(watch.UntilResponsive().count()));
    watch.KeepResponsive();
    bool ended;
    bool failed;
    {
      std::lock_guard<std::mutex> hold(context.chainMutex);
      // Swapping keeps the lock short and hands the emptied vector back for reuse, so sink runs
      // without holding up WinHttp's thread.
      taken.swap(context.pending);
      // Read under the same lock as the swap: if the end is seen, the bytes that came before it
      // are already in taken.
      ended = context.chainEnded;
      failed = context.chainFailed;
    }
    if (!taken.empty()) {
      watch.Moved(taken.size());
      // Bytes are delivered before failed and ended are looked at, so what arrived ahead of a
      // failure still reaches sink. Sink stops the transfer by returning false.
      if (!sink(taken.data(), taken.size())) break;
      taken.clear();
    }
    if (failed) break;
    if (ended) {
      whole = true;
      break;
    }
    if ((waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) || watch.Expired(true)) break;
  }
  {
    // No step may start on the handle once the caller goes on to close it.
    std::unique_lock<std::mutex> hold(context.chainMutex);
    context.abandoned = true;
    // The lock is released while waiting, which lets the callback finish its call and lower the
    // count.
    context.quiet.wait(hold, [&] { return context.stepsStarting == 0; });
  }
  // A body left unfinished leaves the handle in mid-transfer, so further steps on it are refused.
  if (!whole) broken_ = true;
  return whole;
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

// The first call is expected to fail: ERROR_INSUFFICIENT_BUFFER tells that the header exists and
// how many bytes it takes.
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
  // The second call sets size to the bytes written without the terminator. "42" first asks for 6
  // bytes, gets room for 4 characters, and is cut to 2 here.
  value.resize(size / sizeof(wchar_t));
  return value;
}

std::optional<std::wstring> AsyncRequest::LastLocation() const {
  // The raw block is searched because a header can occur more than once, and a plain query gives
  // its first occurrence.
  std::optional<std::wstring> block = QueryHeader(WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!block) return std::nullopt;
  std::optional<std::wstring> location;
  for (std::size_t start = 0; start < block->size();) {
    std::size_t end = block->find(L"\r\n", start);
    if (end == std::wstring::npos) end = block->size();
    std::wstring_view line(block->data() + start, end - start);
    // Steps over the line break. After a last line without one, start lies past the end and the
    // loop stops.
    start = end + 2;
    if (line.size() < 9 || _wcsnicmp(line.data(), L"location:", 9) != 0) continue;
    line.remove_prefix(9);
    while (!line.empty() && (line.front() == L' ' || line.front() == L'\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == L' ' || line.back() == L'\t')) line.remove_suffix(1);
    // Each match replaces the one before, so the last wins. A header with an empty value gives an
    // empty string, not nullopt.
    location = std::wstring(line);
  }
  return location;
}

std::optional<std::uint64_t> AsyncRequest::AnnouncedLength() const {
  std::optional<std::wstring> value = QueryHeader(WINHTTP_QUERY_CONTENT_LENGTH);
  if (!value || value->empty()) return std::nullopt;
  wchar_t* end = nullptr;
  std::uint64_t length = std::wcstoull(value->c_str(), &end, 10);
  // No digits were read, so the text is not taken for a length of 0.
  if (end == value->c_str()) return std::nullopt;
  return length;
}

void AsyncRequest::Close() {
  // The handle is closed first, then the caller's reference dropped. WinHttp's own reference keeps
  // the context and its buffers alive until the closing notice, which may come later on another
  // thread.
  CloseWinHttpHandle(handle_);
  if (context_) context_->Release();
  context_ = nullptr;
  broken_ = false;
}

}  // namespace xhs
