#pragma once

#include <optional>
#include <string_view>

#include "platform/failure.hpp"
#include "platform/transfer_policy.hpp"

namespace xhs {

// Why a redirect that StepTo fails ends the transfer: a Location that is no http or https
// address, one redirect more than the policy follows, or a step down from https to http.
Failure RedirectFailure(std::optional<std::string_view> targetScheme, bool fromSecure,
                        int redirectsSoFar, const TransferPolicy& policy,
                        std::string_view location);

}  // namespace xhs
