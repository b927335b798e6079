#pragma once

#include "platform/fetch.hpp"

namespace xhs::test {

// Shortens the connect and no-progress time-out for one test.
class ShortTimeout {
 public:
  explicit ShortTimeout(long seconds) : saved_(detail::TransferTimeoutSeconds()) {
    detail::SetTransferTimeoutSeconds(seconds);
  }
  ~ShortTimeout() { detail::SetTransferTimeoutSeconds(saved_); }
  ShortTimeout(const ShortTimeout&) = delete;
  ShortTimeout& operator=(const ShortTimeout&) = delete;

 private:
  long saved_;
};

}  // namespace xhs::test
