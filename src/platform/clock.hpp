#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "text/text.hpp"

namespace xhs {

struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The local time now, in whole seconds.
LocalDateTime CurrentLocalTime();

// The local time at a moment given in seconds since 1970 (UTC), with the daylight saving
// time of that moment; nullopt when the OS cannot name it (before 1601 on Windows, far out).
std::optional<LocalDateTime> LocalTimeAt(std::int64_t secondsSince1970);

// "2024年5月16日14时55分24秒", shortened when the trailing fields are zero.
Text DateTimeText(const LocalDateTime& time);

using Clock = std::function<LocalDateTime()>;

}  // namespace xhs
