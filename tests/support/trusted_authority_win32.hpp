#pragma once

#include <string>
#include <string_view>

namespace xhs::test {

// A certificate authority trusted by the test's Wine prefix while the object lives: put
// into the current user's root store and taken out again.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(std::string_view pem);
  ~TrustedAuthority();
  TrustedAuthority(const TrustedAuthority&) = delete;
  TrustedAuthority& operator=(const TrustedAuthority&) = delete;
  bool Trusted() const { return added_; }

 private:
  std::string der_;
  bool added_ = false;
};

}  // namespace xhs::test
