#include "platform/clock.hpp"

#include <string>

namespace xhs {

Text DateTimeText(const LocalDateTime& time) {
  // 年 月 日 时 分 秒 in code page 936.
  static constexpr const char* kYear = "\xC4\xEA";
  static constexpr const char* kMonth = "\xD4\xC2";
  static constexpr const char* kDay = "\xC8\xD5";
  static constexpr const char* kHour = "\xCA\xB1";
  static constexpr const char* kMinute = "\xB7\xD6";
  static constexpr const char* kSecond = "\xC3\xEB";
  Text out = std::to_string(time.year) + kYear + std::to_string(time.month) + kMonth +
             std::to_string(time.day) + kDay;
  if (time.second != 0) {
    out += std::to_string(time.hour) + kHour + std::to_string(time.minute) + kMinute +
           std::to_string(time.second) + kSecond;
  } else if (time.minute != 0) {
    out += std::to_string(time.hour) + kHour + std::to_string(time.minute) + kMinute;
  } else if (time.hour != 0) {
    out += std::to_string(time.hour) + kHour;
  }
  return out;
}

}  // namespace xhs
