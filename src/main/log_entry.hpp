/*
 * Two kinds of passage-log record share one variant: a pulse at a node with optional rider, horse
 * and competition id, and an activation of a named kind.
 */
#pragma once
// A passage-log record.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace valdrin {

struct PulseRow {
  std::uint64_t time_ticks = 0;
  std::string time;
  std::string node;
  std::optional<std::string> rider;
  std::optional<std::string> horse;
  std::optional<std::uint64_t> competition_id;
};

struct Activation {
  std::uint64_t time_ticks = 0;
  std::string kind;
  std::optional<std::uint64_t> competition_id;
};

using LogEntry = std::variant<PulseRow, Activation>;

}  // namespace valdrin
