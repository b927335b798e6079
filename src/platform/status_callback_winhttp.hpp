#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "text/text.hpp"

namespace xhs {

// What one request handle shares with WinHttp's callbacks. The caller holds one reference
// and WinHttp another from the moment the handle carries the context until it reports the
// handle closing.
struct AsyncRequestContext {
  std::atomic<int> references{1};
  // Auto-reset and not yet set: each completion wakes the waiting thread once.
  HANDLE completed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Written by the callback before it signals completed.
  DWORD status = 0;
  DWORD error = 0;
  DWORD count = 0;
  // The request's bytes have gone out (Wine's WinHttp completes the send only once the
  // answer's header block is in as well).
  std::atomic<bool> requestSent{false};
  std::atomic<bool> sendCompleted{false};
  // Buffers WinHttp reads from or writes into while an operation runs.
  Bytes body;
  std::vector<std::uint8_t> buffer;

  // While the body is read, the callback starts each next step itself: a hop to the
  // waiting thread and back for every few KiB costs more than the transfer (Wine's
  // WinHttp hands out 8 KiB at a time). Each read is of what is there, never more, so
  // bytes keep arriving for the watch. The bytes read wait in pending for that thread.
  HINTERNET handle = nullptr;
  std::atomic<bool> chaining{false};
  std::mutex chainMutex;
  std::vector<std::uint8_t> pending;
  bool chainEnded = false;   // the body is complete
  bool chainFailed = false;  // a step failed
  bool abandoned = false;    // the reader gave up: no further steps
  int stepsStarting = 0;     // calls the callback is making into WinHttp
  std::condition_variable quiet;

  void Release() {
    if (references.fetch_sub(1) == 1) {
      if (completed) CloseHandle(completed);
      delete this;
    }
  }
};

// The status callback of every asynchronous session: it reports a request handle's
// completions to the context the handle carries.
void CALLBACK OnWinHttpStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                              DWORD length);

}  // namespace xhs
