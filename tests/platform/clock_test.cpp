#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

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

// The fields of a count of seconds since 1970 in the proleptic Gregorian calendar, worked
// out by days-to-civil arithmetic rather than by the C library under test.
LocalDateTime FieldsOf(long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shifted = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
  return {year,
          month,
          day,
          static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}

bool Same(const LocalDateTime& a, const LocalDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

std::string Show(const LocalDateTime& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) +
         " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
         std::to_string(t.second);
}

TEST(CurrentLocalTime, FieldsOfKnownInstants) {
  // The arithmetic itself, at instants whose fields are known.
  struct Case {
    long long seconds;
    LocalDateTime fields;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {951782399, {2000, 2, 28, 23, 59, 59}},
      {951782400 + 86399, {2000, 2, 29, 23, 59, 59}},  // a leap day of a 400th year
      {1715871324, {2024, 5, 16, 14, 55, 24}},
      {4107542400, {2100, 3, 1, 0, 0, 0}},  // 2100 has no 29 February
      {-1, {1969, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Same(FieldsOf(c.seconds), c.fields))
        << c.seconds << ": " << Show(FieldsOf(c.seconds));
  }
}

#ifdef _WIN32
// The local time is the system's zone applied to the UTC clock.
TEST(CurrentLocalTime, IsTheUtcClockShiftedByTheZonesBias) {
  TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetTimeZoneInformation(&zone);
  long long biasMinutes = zone.Bias;
  if (kind == TIME_ZONE_ID_DAYLIGHT) biasMinutes += zone.DaylightBias;
  if (kind == TIME_ZONE_ID_STANDARD) biasMinutes += zone.StandardBias;
  // Taken twice around the call so that a second boundary cannot fail the test.
  const LocalDateTime before = FieldsOf(std::time(nullptr) - 60 * biasMinutes);
  const LocalDateTime now = CurrentLocalTime();
  const LocalDateTime after = FieldsOf(std::time(nullptr) - 60 * biasMinutes);
  EXPECT_TRUE(Same(now, before) || Same(now, after)) << Show(now);
}
#else
// Zones of fixed offsets, set for this process: the local time is the UTC clock shifted by
// each, across the date line too.
TEST(CurrentLocalTime, IsTheUtcClockShiftedByTheZone) {
  struct Zone {
    const char* tz;
    int offsetMinutes;  // east of UTC
  };
  const Zone zones[] = {{"UTC0", 0},
                        {"<+0530>-5:30", 330},
                        {"<-10>10", -600},
                        {"<+1245>-12:45", 765},
                        {"<-0930>9:30", -570}};
  const char* saved = std::getenv("TZ");
  const std::string original = saved ? saved : "";
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    setenv("TZ", zone.tz, 1);
    tzset();
    // Taken twice around the call so that a second boundary cannot fail the test.
    const LocalDateTime before = FieldsOf(std::time(nullptr) + 60LL * zone.offsetMinutes);
    const LocalDateTime now = CurrentLocalTime();
    const LocalDateTime after = FieldsOf(std::time(nullptr) + 60LL * zone.offsetMinutes);
    EXPECT_TRUE(Same(now, before) || Same(now, after)) << Show(now) << " against " << Show(before);
  }
  if (saved) {
    setenv("TZ", original.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
#endif

}  // namespace
}  // namespace xhs::test
