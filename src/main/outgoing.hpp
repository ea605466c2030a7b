#pragma once
// The hub messages the program builds itself, each serialised once by its publisher.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace valdrin {

struct RunningTimeMsg {
  std::string time;  // "HH:MM:SS.mmm"
  std::uint64_t ticks;
};

struct PulseMsg {
  std::uint64_t time_ticks;
  std::string node;
  std::string resends;
  std::string battery_level;
  std::string rssi;
  std::optional<std::uint8_t> channel;
  std::optional<std::uint8_t> input;
};

struct SerialMsg {
  std::uint64_t len;
  std::string ascii;
  std::string hex;
};

using Outgoing = std::variant<RunningTimeMsg, PulseMsg, SerialMsg>;

/// {"type":...,"payload":{...}} with the payload keys in their declared order; text
/// that is not UTF-8 is written as U+FFFD.
std::string serialize_outgoing(const Outgoing& msg);

}  // namespace valdrin
