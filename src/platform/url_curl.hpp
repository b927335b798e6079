#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/transfer_policy.hpp"

namespace xhs {

// An address as libcurl reads it: the whole URL in its form and the parts its origin
// is made of.
struct CurlUrl {
  std::string url;
  Origin origin;
};

// An absolute URL, or a reference resolved against base (an absolute URL); nullopt when
// libcurl cannot parse it. Any scheme is read, for the redirect rules to judge.
std::optional<CurlUrl> ParseCurlUrl(std::string_view reference, const std::string* base = nullptr);

}  // namespace xhs
