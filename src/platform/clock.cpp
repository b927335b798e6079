#include "platform/clock.hpp"

#include <string>

#include "text/user_texts.hpp"

namespace xhs {

Text DateTimeText(const LocalDateTime& time) {
  const auto field = [](int value, const UserText& unit) {
    return std::to_string(value) + Text(unit.cp936);
  };
  Text out = field(time.year, texts::kYear) + field(time.month, texts::kMonth) +
             field(time.day, texts::kDay);
  // The time of day up to its last field that is not zero.
  if (time.hour != 0 || time.minute != 0 || time.second != 0) out += field(time.hour, texts::kHour);
  if (time.minute != 0 || time.second != 0) out += field(time.minute, texts::kMinute);
  if (time.second != 0) out += field(time.second, texts::kSecond);
  return out;
}

}  // namespace xhs
