#pragma once
// The battery filter: per node name, a rise in level shows at once, a fall only after a
// minute without change, so that a level wavering at a threshold does not flicker.
#include "main/shared.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace valdrin::device {

enum class BatteryFilterMode { Update, Query };

/// A fall is accepted only when more than this many ms passed since the last change.
inline constexpr std::uint64_t kBatteryFallHoldMs = 59'999;

/// Update stores `level` when accepted and returns the level now stored; Query ignores
/// `level` and returns the stored level, nullopt for a node never seen. `now_ms` is the
/// timeTicks clock. The caller holds the Shared lock.
std::optional<std::uint8_t> filter_battery_level(Shared& shared, const std::string& node_name,
                                                 BatteryFilterMode mode, std::uint8_t level,
                                                 std::uint64_t now_ms);

}  // namespace valdrin::device
