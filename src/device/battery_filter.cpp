#include "device/battery_filter.hpp"

namespace valdrin::device {

std::optional<std::uint8_t> filter_battery_level(Shared& shared, const std::string& node_name,
                                                 BatteryFilterMode mode, std::uint8_t level,
                                                 std::uint64_t now_ms) {
  auto stored = shared.battery_levels.find(node_name);
  if (mode == BatteryFilterMode::Query) {
    if (stored == shared.battery_levels.end()) return std::nullopt;
    return stored->second;
  }
  bool accept = stored == shared.battery_levels.end();
  if (!accept && level != stored->second) {
    const auto t = shared.battery_times[node_name];
    const std::uint64_t elapsed = now_ms > t ? now_ms - t : 0;
    accept = level > stored->second || elapsed > kBatteryFallHoldMs;
  }
  if (!accept) return stored->second;
  shared.battery_levels[node_name] = level;
  shared.battery_times[node_name] = now_ms;
  return level;
}

}  // namespace valdrin::device
