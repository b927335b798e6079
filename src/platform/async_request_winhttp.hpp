#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/failure.hpp"
#include "platform/http_address.hpp"
#include "platform/transfer_watch.hpp"
#include "text/text.hpp"

namespace xhs {

std::wstring WidenUtf8(std::string_view utf8);
std::string NarrowUtf8(std::wstring_view wide);

// A WinHttp error (ERROR_WINHTTP_* or a system error) as the cause it names, with its
// number and WinHttp's own words.
Failure WinHttpFailure(DWORD error);

// Handles of the asynchronous sessions below, counted so tests can see that a transfer
// released all of them.
HINTERNET OpenAsyncSession(const wchar_t* agent, DWORD accessType, const wchar_t* proxyName);
HINTERNET ConnectTo(HINTERNET session, const HttpAddress& server);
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

  // WinHttpOpenRequest for the address's target, over TLS for https; version null for
  // WinHttp's default.
  bool Open(HINTERNET connection, const std::wstring& verb, const HttpAddress& address,
            const wchar_t* version);
  HINTERNET Handle() const { return handle_; }
  // WinHttpSendRequest with body as its whole optional data.
  bool Send(Bytes body, TransferWatch& watch);
  // WinHttpReceiveResponse: true once the response's header block is complete.
  bool Receive(TransferWatch& watch);
  // The rest of the body, handed to sink as it arrives (false from sink ends the body as
  // broken): rounds of WinHttpQueryDataAvailable and a WinHttpReadData of exactly the
  // count it reports. A known length ends the body there: bytes past it are dropped, and
  // nothing more is waited for. True at the end of the body, false when reading broke off
  // or the watch expired.
  bool ReadBody(TransferWatch& watch, std::optional<std::uint64_t> length,
                const std::function<bool(const std::uint8_t*, std::size_t)>& sink);
  // The status code of the response, 0 when there is none.
  int StatusCode() const;
  // A header of the response by its WINHTTP_QUERY_* number; nullopt when absent.
  std::optional<std::wstring> QueryHeader(DWORD query) const;
  // The value of the last Location line of the response, as the evaluation takes it.
  std::optional<std::wstring> LastLocation() const;
  // The Content-Length the response announces, when it announces one and no
  // Transfer-Encoding overrides it.
  std::optional<std::uint64_t> AnnouncedLength() const;
  // Why the last call that answered false failed.
  const std::optional<Failure>& LastFailure() const { return failure_; }
  void Close();

 private:
  // Waits for the callback's completions until done() holds; false on a request error,
  // when the watch expires, or when an unseen step outlasts the idle limit.
  bool Await(TransferWatch& watch, StepBytes bytes, const std::function<bool()>& done);
  bool Await(TransferWatch& watch, StepBytes bytes, DWORD expected);
  // Marks the request broken for the reason given; answers false.
  bool Fail(Failure why);

  HINTERNET handle_ = nullptr;
  AsyncRequestContext* context_ = nullptr;
  bool broken_ = false;  // an operation failed or was given up: no further ones
  std::optional<Failure> failure_;
};

}  // namespace xhs
