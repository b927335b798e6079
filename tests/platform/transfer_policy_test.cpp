#include "platform/transfer_policy.hpp"

#include <gtest/gtest.h>

namespace xhs {
namespace {

using namespace std::chrono_literals;
using TimePoint = StallWatch::TimePoint;

// Feeds a watch with a 60 s window the running byte count at whole seconds; answers the
// second at which it first reports a stall, or -1.
template <typename BytesAt>
int FirstStall(BytesAt bytesAt, int seconds) {
  StallWatch watch(60s);
  const TimePoint start{};
  watch.Start(start);
  std::int64_t moved = 0;
  for (int t = 1; t <= seconds; ++t) {
    moved += bytesAt(t);
    if (watch.Stalled(moved, start + std::chrono::seconds(t))) return t;
  }
  return -1;
}

TEST(StallWatch, FewerThan1KiBInTheLastWindowIsAStall) {
  // One byte a second: never idle, but 60 bytes a minute.
  EXPECT_EQ(FirstStall([](int) { return 1; }, 300), 60);
  // Nothing at all is found out at the end of the first window, not before.
  EXPECT_EQ(FirstStall([](int) { return 0; }, 300), 60);
  // 17 bytes a second is 1020 a minute: just under the floor.
  EXPECT_EQ(FirstStall([](int) { return 17; }, 300), 60);
}

TEST(StallWatch, AtLeast1KiBInEveryWindowIsNoStall) {
  EXPECT_EQ(FirstStall([](int) { return 18; }, 600), -1);
  // Bursts of 1 KiB every 50 s: every 60 s holds one.
  EXPECT_EQ(FirstStall([](int t) { return t % 50 == 0 ? 1024 : 0; }, 600), -1);
  // A fast start counts only while it is in the window.
  const int stall = FirstStall([](int t) { return t <= 10 ? 1 << 20 : 0; }, 300);
  EXPECT_GE(stall, 70);
  EXPECT_LE(stall, 70 + 60 / 16 + 1);
}

TEST(StallWatch, TheWindowIsTheSettingsOne) {
  EXPECT_EQ(TransferSettings().stallWindow, kDefaultStallWindow);
  StallWatch watch(TransferSettings{.stallWindow = 2s}.stallWindow);
  const TimePoint start{};
  watch.Start(start);
  EXPECT_FALSE(watch.Stalled(10, start + 1s));
  EXPECT_TRUE(watch.Stalled(10, start + 2s));
}

// The slow watch of a worker's place: under 1 KiB a second over its 15 s.
TEST(StallWatch, ASlowTransferIsUnderItsOwnFloor) {
  const TransferSettings settings;
  EXPECT_EQ(settings.slowWindow, 15s);
  EXPECT_EQ(settings.slowFloorBytes, 15 * 1024);
  auto firstSlow = [&](std::int64_t bytesPerSecond) {
    StallWatch watch(settings.slowWindow, settings.slowFloorBytes);
    const TimePoint start{};
    watch.Start(start);
    for (int t = 1; t <= 120; ++t) {
      if (watch.Stalled(bytesPerSecond * t, start + std::chrono::seconds(t))) return t;
    }
    return -1;
  };
  // 20 bytes a second, above the stall floor, is slow once the first window is over.
  EXPECT_EQ(firstSlow(20), 15);
  EXPECT_EQ(firstSlow(1023), 15);
  EXPECT_EQ(firstSlow(1024), -1);
}

}  // namespace
}  // namespace xhs
