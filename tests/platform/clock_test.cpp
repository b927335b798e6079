#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "support/codepage_oracle.hpp"

namespace xhs::test {
namespace {

TEST(DateTimeText, DropsTrailingZeroFields) {
  struct Case {
    int hour, minute, second;
    const char* expected;
  };
  const Case cases[] = {
      {14, 55, 24, "2024年5月16日14时55分24秒"}, {14, 55, 0, "2024年5月16日14时55分"},
      {14, 0, 0, "2024年5月16日14时"},           {0, 0, 0, "2024年5月16日"},
      {0, 5, 0, "2024年5月16日0时5分"},          {0, 0, 7, "2024年5月16日0时0分7秒"},
      {14, 0, 9, "2024年5月16日14时0分9秒"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeText({2024, 5, 16, c.hour, c.minute, c.second}), Gbk(c.expected))
        << c.expected;
  }
  EXPECT_EQ(DateTimeText({1999, 12, 31, 23, 59, 59}), Gbk("1999年12月31日23时59分59秒"));
}

TEST(CurrentLocalTime, MatchesTheCLibrary) {
  // Taken twice around the call so that a second boundary cannot fail the test.
  auto fields = [](std::time_t t) {
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &t);
#else
    localtime_r(&t, &parts);
#endif
    return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                         parts.tm_hour,        parts.tm_min,     parts.tm_sec};
  };
  auto same = [](const LocalDateTime& a, const LocalDateTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
  };
  const LocalDateTime before = fields(std::time(nullptr));
  const LocalDateTime now = CurrentLocalTime();
  const LocalDateTime after = fields(std::time(nullptr));
  EXPECT_TRUE(same(now, before) || same(now, after))
      << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":" << now.minute
      << ":" << now.second;
}

}  // namespace
}  // namespace xhs::test
