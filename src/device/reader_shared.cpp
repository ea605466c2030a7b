/*
 * Implements the reader's shared-state calls twice. SharedFields works on the shared data it
 * holds. SharedStateAccess wraps each call in the state's mutex around a SharedFields built for
 * that one call, so no lock outlives a call.
 */
#include "device/reader_shared.hpp"

#include "device/battery_filter.hpp"
#include "main/line_mapping.hpp"

#include <mutex>

namespace valdrin::device {

ReaderShared::PulseClaim SharedFields::claim_pulse(std::uint8_t node, std::span<const std::string> keys) {
  PulseClaim claim;
  // When count_pulse gives no count, resends is 1.
  claim.resends = shared_.count_pulse(node).value_or(1);
  for (const auto& key : keys) {
    // The first key with a mapping ends the search; with none, mapped stays empty.
    if ((claim.mapped = lookup_mapping(shared_, key))) break;
  }
  return claim;
}

std::optional<std::uint8_t> SharedFields::update_battery(const std::string& node_name, std::uint8_t level,
                                                         std::uint64_t now_ms) {
  return filter_battery_level(shared_, node_name, BatteryFilterMode::Update, level, now_ms);
}

std::optional<std::uint8_t> SharedFields::query_battery(const std::string& node_name) {
  // The query runs the same filter in Query mode, with zero level and time.
  return filter_battery_level(shared_, node_name, BatteryFilterMode::Query, 0, 0);
}

ReaderShared::PulseClaim SharedStateAccess::claim_pulse(std::uint8_t node, std::span<const std::string> keys) {
  std::lock_guard lock(state_.mutex);
  return SharedFields(state_.data).claim_pulse(node, keys);
}

std::optional<std::uint8_t> SharedStateAccess::update_battery(const std::string& node_name, std::uint8_t level,
                                                              std::uint64_t now_ms) {
  std::lock_guard lock(state_.mutex);
  return SharedFields(state_.data).update_battery(node_name, level, now_ms);
}

std::optional<std::uint8_t> SharedStateAccess::query_battery(const std::string& node_name) {
  std::lock_guard lock(state_.mutex);
  return SharedFields(state_.data).query_battery(node_name);
}

}  // namespace valdrin::device
