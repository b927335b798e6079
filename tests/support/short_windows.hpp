#pragma once

#include <chrono>

#include "platform/transfer_policy.hpp"

namespace xhs::test {

// Shortens the stall window for one test, so a trickle is found out in a second or two.
class ShortStallWindow {
 public:
  explicit ShortStallWindow(std::chrono::milliseconds window) : saved_(StallWindow()) {
    detail::SetStallWindow(window);
  }
  ~ShortStallWindow() { detail::SetStallWindow(saved_); }
  ShortStallWindow(const ShortStallWindow&) = delete;
  ShortStallWindow& operator=(const ShortStallWindow&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

}  // namespace xhs::test
