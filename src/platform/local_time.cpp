#include <ctime>

#include "platform/clock.hpp"

namespace xhs {

LocalDateTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  LocalDateTime local;
  if (localtime_r(&now, &parts) == nullptr) return local;
  local.year = parts.tm_year + 1900;
  local.month = parts.tm_mon + 1;
  local.day = parts.tm_mday;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  return local;
}

}  // namespace xhs
