#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace xhs::test {

// Waits until predicate holds or the time runs out (a stuck peer or job, not a speed limit).
inline bool WaitUntil(const std::function<bool()>& predicate, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace xhs::test
