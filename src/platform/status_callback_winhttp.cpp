#include "platform/status_callback_winhttp.hpp"

namespace xhs {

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
  if (context.abandoned) return true;
  DWORD count = 0;
  if (error) {
    context.chainFailed = true;
    context.error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
  } else if (available) {
    count = info ? *static_cast<DWORD*>(info) : 0;
    if (count == 0) context.chainEnded = true;
  } else if (length == 0) {
    // WinHttp ends a body that stops short of its announced length with a zero read.
    context.chainEnded = true;
  } else {
    try {
      context.pending.insert(context.pending.end(), context.buffer.data(),
                             context.buffer.data() + length);
    } catch (...) {
      context.chainFailed = true;
      context.error = ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  if (context.chainEnded || context.chainFailed) {
    hold.unlock();
    SetEvent(context.completed);
    return true;
  }
  if (available) {
    try {
      if (context.buffer.size() < count) context.buffer.assign(count, 0);
    } catch (...) {
      context.chainFailed = true;
      context.error = ERROR_NOT_ENOUGH_MEMORY;
      hold.unlock();
      SetEvent(context.completed);
      return true;
    }
  }
  // The reader is woken by the first bytes after it took the last ones.
  const bool wake = read && context.pending.size() == length;
  ++context.stepsStarting;
  hold.unlock();
  if (wake) SetEvent(context.completed);
  const bool started = available
                           ? WinHttpReadData(context.handle, context.buffer.data(), count, nullptr)
                           : WinHttpQueryDataAvailable(context.handle, nullptr);
  const DWORD startError = started ? 0 : GetLastError();
  hold.lock();
  if (!started) {
    context.chainFailed = true;
    context.error = startError;
  }
  --context.stepsStarting;
  hold.unlock();
  context.quiet.notify_all();
  if (!started) SetEvent(context.completed);
  return true;
}

}  // namespace

void CALLBACK OnWinHttpStatus(HINTERNET, DWORD_PTR contextValue, DWORD status, void* info,
                              DWORD length) {
  auto* context = reinterpret_cast<AsyncRequestContext*>(contextValue);
  if (!context) return;  // session and connection handles carry none
  if (context->chaining && OnChainStep(*context, status, info, length)) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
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
  context->status = status;
  SetEvent(context->completed);
}

}  // namespace xhs
