#pragma once

#include <functional>

namespace xhs {

// Dispatches the window events already waiting on the calling thread and returns
// without waiting. A no-op until the GUI installs its event processing.
void ProcessPendingEvents();

// Installs the process-wide hook (an empty function restores the no-op). Install it
// before any request runs; it is not synchronised with concurrent calls.
void SetPendingEventsHook(std::function<void()> hook);

// Called by a request that blocks the window's thread, at least every
// kResponsivenessIntervalMs while it waits (connecting, sending, receiving, reading):
// the window may close and repaint there, but a text change waits for the next
// ProcessPendingEvents. A no-op until the GUI installs its hook.
inline constexpr int kResponsivenessIntervalMs = 50;
void KeepWindowResponsive();
void SetResponsivenessHook(std::function<void()> hook);

}  // namespace xhs
