#include <windows.h>

#include "platform/clock.hpp"

namespace xhs {

namespace {

LocalDateTime FieldsOf(const SYSTEMTIME& t) {
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace

LocalDateTime CurrentLocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return FieldsOf(now);
}

std::optional<LocalDateTime> LocalTimeAt(std::int64_t secondsSince1970) {
  // FILETIME counts 100 ns from 1601; FileTimeToSystemTime takes values below 2^63.
  constexpr std::int64_t kSecondsFrom1601 = 11644473600;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  if (secondsSince1970 < -kSecondsFrom1601 ||
      secondsSince1970 > INT64_MAX / kTicksPerSecond - kSecondsFrom1601) {
    return std::nullopt;
  }
  const auto ticks =
      static_cast<unsigned long long>((secondsSince1970 + kSecondsFrom1601) * kTicksPerSecond);
  FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&utcFile, &utc)) return std::nullopt;
  // The zone's rules for that year, not today's offset as FileTimeToLocalFileTime applies.
  // (SystemTimeToTzSpecificLocalTimeEx would do the same, but Wine lacks it.)
  TIME_ZONE_INFORMATION zone{};
  SYSTEMTIME local{};
  if (GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) &&
      SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
    return FieldsOf(local);
  }
  if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return FieldsOf(local);
  return std::nullopt;
}

}  // namespace xhs
