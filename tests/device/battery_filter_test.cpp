#include "device/battery_filter.hpp"

#include <gtest/gtest.h>

namespace valdrin::device {
namespace {

TEST(FilterBatteryLevel, RiseAtOnceFallAfterAMinute) {
  Shared shared;
  EXPECT_EQ(filter_battery_level(shared, "1", BatteryFilterMode::Query, 0, 0), std::nullopt);
  const struct {
    std::uint64_t at_ms;
    std::uint8_t level;
    std::uint8_t held;
  } steps[] = {
      {0, 4, 4},           // first reading
      {10'000, 3, 4},      // a fall within the minute is dropped
      {61'000, 3, 3},      // ... and accepted after it
      {62'000, 2, 3},      // the minute starts again from the last change
      {63'000, 5, 5},      // a rise shows at once
      {200'000, 5, 5},     // the same level is no change: time stays 63 s
      {122'999, 4, 5},     // 59,999 ms after the change at 63 s: not yet
      {123'000, 4, 4},     // 60,000 ms: accepted
      {100'000, 1, 4},     // clock gone back: elapsed 0
  };
  for (const auto& s : steps) {
    EXPECT_EQ(filter_battery_level(shared, "1", BatteryFilterMode::Update, s.level, s.at_ms), s.held) << s.at_ms;
    EXPECT_EQ(filter_battery_level(shared, "1", BatteryFilterMode::Query, 0, s.at_ms), s.held) << s.at_ms;
  }
  EXPECT_EQ(shared.battery_times.at("1"), 123'000u);
  // Another name has its own entry.
  EXPECT_EQ(filter_battery_level(shared, "Start", BatteryFilterMode::Update, 0, 0), 0);
  EXPECT_EQ(filter_battery_level(shared, "1", BatteryFilterMode::Query, 0, 0), 4);
}

}  // namespace
}  // namespace valdrin::device
