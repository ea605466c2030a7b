/*
 * Smooths reported battery levels per node name, using Shared's battery_levels and battery_times,
 * which the first update of a node fills together.
 */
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
  if (stored == shared.battery_levels.end()) {
    shared.battery_levels.emplace(node_name, level);
    shared.battery_times[node_name] = now_ms;
    return level;
  }
  if (level == stored->second) return level;
  auto& t = shared.battery_times[node_name];
  // A clock that runs backwards counts as no time passed, so a fall then keeps waiting. Example:
  // stored 80, t=0; a 70 at 30000 is held; at 60000 elapsed exceeds 59999 and 70 is stored.
  const std::uint64_t elapsed = now_ms > t ? now_ms - t : 0;
  if (level > stored->second || elapsed > kBatteryFallHoldMs) {
    stored->second = level;
    t = now_ms;
  }
  return stored->second;
}

}  // namespace valdrin::device
