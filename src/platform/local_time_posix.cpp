#include <ctime>

#include "platform/clock.hpp"

namespace xhs {

namespace {

LocalDateTime FieldsOf(const std::tm& t) {
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace

LocalDateTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  if (localtime_r(&now, &t) == nullptr) return {};
  return FieldsOf(t);
}

std::optional<LocalDateTime> LocalTimeAt(std::int64_t secondsSince1970) {
  const auto moment = static_cast<std::time_t>(secondsSince1970);
  if (static_cast<std::int64_t>(moment) != secondsSince1970) return std::nullopt;
  std::tm t{};
  // localtime_r reads the zone only once per process; tzset takes up a zone changed since.
  tzset();
  if (localtime_r(&moment, &t) == nullptr) return std::nullopt;
  return FieldsOf(t);
}

}  // namespace xhs
