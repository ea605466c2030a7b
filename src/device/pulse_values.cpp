/*
 * Converts a decoded time record into pulse numbers: absolute milliseconds, signal percent and
 * battery level.
 */
#include "device/pulse_values.hpp"

#include <algorithm>

namespace valdrin::device {

std::uint64_t record_time_ticks(const fdsbin::FdsTimeRecord& r) {
  const std::uint64_t seconds = std::uint64_t{r.day} * 86'400 + r.seconds;
  return kFdsEpochMs + seconds * 1000 + r.millis + r.micros / 1000;
}

std::uint8_t rssi_percent(std::int8_t rssi) {
  const int dbm = std::clamp(-std::abs(int{rssi}), -95, -28);
  // A dBm of -60 gives (-6000 + 9500) / 67 = 52; -28 gives 100 and -95 gives 0.
  return static_cast<std::uint8_t>((dbm * 100 + 9500) / 67);
}

std::uint8_t battery_level(const fdsbin::BatteryStatus& b) {
  // Level 7 gives 3, and 15 is capped to 10 and gives 5.
  return static_cast<std::uint8_t>(std::min<unsigned>(b.level, 10) / 2);
}

}  // namespace valdrin::device
