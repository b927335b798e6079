#pragma once

#include <functional>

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

// "2024年5月16日14时55分24秒", shortened when the trailing fields are zero.
Text DateTimeText(const LocalDateTime& time);

using Clock = std::function<LocalDateTime()>;

}  // namespace xhs
