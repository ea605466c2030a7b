/*
 * Checks three value conversions used for pulses: a signed RSSI reading to a clamped percentage,
 * the battery nibble to a level from 0 to 5, and a time record to milliseconds counted from
 * kFdsEpochMs.
 */
#include "device/pulse_values.hpp"
#include "support/byte_strings.hpp"

#include <gtest/gtest.h>

namespace valdrin::device {
namespace {

TEST(RssiPercent, ClampedLinearScale) {
  const struct {
    int rssi;
    int percent;
  } cases[] = {{0, 100}, {-28, 100}, {-29, 98}, {-67, 41}, {67, 41}, {-95, 0}, {-120, 0}, {-128, 0}, {127, 0}};
  // A positive reading scores like its negation here (67 and -67 both give 41), and anything from
  // -95 down gives 0.
  for (const auto& c : cases) EXPECT_EQ(rssi_percent(static_cast<std::int8_t>(c.rssi)), c.percent) << c.rssi;
}

TEST(BatteryLevel, CappedAtTenAndHalved) {
  // Levels up to 10 are halved and rounded down, so 7 gives 3; levels 10 to 15 all give 5.
  const int want[16] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 5, 5, 5};
  for (std::uint8_t level = 0; level < 16; ++level) {
    EXPECT_EQ(battery_level({level, true, true}), want[level]) << int{level};
  }
}

TEST(RecordTimeTicks, CountsFromTheFdsEpoch) {
  fdsbin::FdsTimeRecord r = test::example_record_fields();
  EXPECT_EQ(record_time_ticks(r), 1767270896789u);
  r.micros = 4095;  // adds whole milliseconds only
  EXPECT_EQ(record_time_ticks(r), 1767270896793u);
  EXPECT_EQ(record_time_ticks({}), kFdsEpochMs);
  // With every field at its maximum the sum still fits in 64 bits; millis 4095 is added as it
  // stands, and micros of 4095 still add 4.
  r.day = 65535;
  r.seconds = 0xFFFFFFFF;
  r.millis = 4095;
  EXPECT_EQ(record_time_ticks(r), kFdsEpochMs + (65535ull * 86400 + 0xFFFFFFFFull) * 1000 + 4095 + 4);
}

}  // namespace
}  // namespace valdrin::device
