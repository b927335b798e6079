#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/share_window.hpp"

namespace xhs::test {

// Records what the jobs do to the window, from any thread. Jobs cannot be waited for,
// so a test leaks its window (Leaked()) rather than let a late job call a dead one.
class RecordingShareWindow final : public ShareWindow {
 public:
  static RecordingShareWindow& Leaked() {
    // Reachable to the end, so the leak checker sees no leak.
    static std::vector<RecordingShareWindow*>* const all = new std::vector<RecordingShareWindow*>;
    static std::mutex guard;
    std::lock_guard<std::mutex> hold(guard);
    return *all->emplace_back(new RecordingShareWindow);
  }

  Text ShareText() override { return {}; }
  void ShowShareLinkError() override { Record("error box"); }
  void SetProgressCaption(const Text& caption) override { Record("caption " + caption); }
  void ClearShareText() override { Record("clear"); }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }

  // Waits, with a generous deadline, until count calls were recorded.
  bool WaitForCalls(std::size_t count,
                    std::chrono::seconds deadline = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (Calls().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace xhs::test
