#pragma once
// The numbers a time record contributes to its `pulse`.
#include "fdsbin/time_record.hpp"

#include <cstdint>

namespace valdrin::device {

/// 2001-01-01 00:00 in milliseconds after 1970-01-01: day 0 of FDS time records.
inline constexpr std::uint64_t kFdsEpochMs = 978'307'200'000;

/// timeTicks of the impulse: the FDS epoch plus day, seconds, millis and whole
/// milliseconds of micros.
std::uint64_t record_time_ticks(const fdsbin::FdsTimeRecord& r);

/// 0 to 100: -|rssi| held within -95..-28 dBm, scaled linearly.
std::uint8_t rssi_percent(std::int8_t rssi);

/// 0 to 5: the 4-bit level, capped at 10 and halved.
std::uint8_t battery_level(const fdsbin::BatteryStatus& b);

}  // namespace valdrin::device
