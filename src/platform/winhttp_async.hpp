#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/transfer_policy.hpp"
#include "text/text.hpp"

namespace xhs {

// The clock of one transfer, over all its redirects: it ends the transfer when no byte
// moved for the idle limit, or when it fell under the stall floor of transfer_policy.hpp.
// WinHttp does not say how far a request going out or a header block coming in has got;
// their bytes count when the call completes, and each of those steps must end within the
// idle limit (AsyncRequest's waits see to it).
class TransferWatch {
 public:
  explicit TransferWatch(std::chrono::milliseconds idleLimit);
  void Moved(std::size_t bytes);
  bool Expired(bool bytesVisible);
  // Runs the window's responsiveness hook once its interval has passed since the last run.
  void KeepResponsive();
  std::chrono::milliseconds UntilResponsive() const;
  std::chrono::milliseconds IdleLimit() const { return idleLimit_; }

 private:
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds idleLimit_;
  Clock::time_point lastByte_;
  Clock::time_point lastResponsive_;
  StallWatch stall_;
  std::int64_t moved_ = 0;
};

// An http or https address as WinHttp connects to it.
struct WinHttpAddress {
  bool secure = false;
  std::string host;  // UTF-8, an IPv6 literal with its brackets
  int port = 0;
  std::string target;  // path and query, percent-encoded as on Linux; never a fragment

  bool SameHost(const WinHttpAddress& other) const;
  bool SameOrigin(const WinHttpAddress& other) const;  // scheme, host and port
  std::wstring ConnectName() const;                    // the host as WinHttpConnect takes it
  std::wstring Object() const;                         // the target as WinHttpOpenRequest takes it
};

// An absolute http or https URL (UTF-8) taken apart; nullopt for anything else.
std::optional<WinHttpAddress> CrackAddress(std::string_view url);
// Where a Location value (UTF-8) leads from the address it came with; nullopt when it
// names no http or https address.
std::optional<WinHttpAddress> ResolveLocation(const WinHttpAddress& from,
                                              std::string_view location);

std::wstring WidenUtf8(std::string_view utf8);
std::string NarrowUtf8(std::wstring_view wide);

// Handles of the asynchronous sessions below, counted so tests can see that a transfer
// released all of them.
HINTERNET OpenAsyncSession(const wchar_t* agent, DWORD accessType, const wchar_t* proxyName);
HINTERNET ConnectTo(HINTERNET session, const std::wstring& host, int port);
// Closes and forgets the handle; a null handle is left alone.
void CloseWinHttpHandle(HINTERNET& handle);
int OpenWinHttpHandles();

struct AsyncRequestContext;

// One request handle of an asynchronous session. Each call starts one WinHttp operation
// and waits for its completion on the calling thread, keeping the window responsive,
// until it completes or the watch expires. WinHttp may still use the request's buffers
// after a transfer gave up on it, so they live with the handle until WinHttp lets it go.
class AsyncRequest {
 public:
  AsyncRequest() = default;
  ~AsyncRequest();
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  // WinHttpOpenRequest; version null for WinHttp's default.
  bool Open(HINTERNET connection, const std::wstring& verb, const std::wstring& object,
            const wchar_t* version, DWORD flags);
  HINTERNET Handle() const { return handle_; }
  // WinHttpSendRequest with body as its whole optional data.
  bool Send(Bytes body, TransferWatch& watch);
  // WinHttpReceiveResponse: true once the response's header block is complete.
  bool Receive(TransferWatch& watch);
  // The rest of the body, handed to sink as it arrives (false from sink ends the body as
  // broken): rounds of WinHttpQueryDataAvailable and a WinHttpReadData of exactly the
  // count it reports. True at the end of the body, false when reading broke off or the
  // watch expired.
  bool ReadBody(TransferWatch& watch,
                const std::function<bool(const std::uint8_t*, std::size_t)>& sink);
  // The status code of the response, 0 when there is none.
  int StatusCode() const;
  // A header of the response by its WINHTTP_QUERY_* number; nullopt when absent.
  std::optional<std::wstring> QueryHeader(DWORD query) const;
  // The value of the last Location line of the response, as the evaluation takes it.
  std::optional<std::wstring> LastLocation() const;
  // The Content-Length the response announces, when it announces one.
  std::optional<std::uint64_t> AnnouncedLength() const;
  void Close();

 private:
  // Waits for the callback's completions until done() holds; false on a request error,
  // when the watch expires, or when an unseen step outlasts the idle limit.
  bool Await(TransferWatch& watch, bool bytesVisible, const std::function<bool()>& done);
  bool Await(TransferWatch& watch, bool bytesVisible, DWORD expected);

  HINTERNET handle_ = nullptr;
  AsyncRequestContext* context_ = nullptr;
  bool broken_ = false;  // an operation failed or was given up: no further ones
};

}  // namespace xhs
