#pragma once
// The event recorder: output messages set the competition context in Shared (and
// record an Activation when they name an activated node); pulse messages become
// PulseRow entries of the passage log, stamped with that context.
#include "main/hub.hpp"
#include "main/shared.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace valdrin {

/// What an output message carries for the recorder; wrong types count as absent.
struct OutputSeen {
  std::optional<std::uint64_t> competition_id;
  std::optional<std::string> rider;
  std::optional<std::string> horse;
  std::optional<std::string> node_activated;
};

/// What a pulse message carries for the recorder: no timeTicks means "now".
struct PulseSeen {
  std::optional<std::uint64_t> time_ticks;
  std::string node;
};

using RecorderInput = std::variant<std::monostate, OutputSeen, PulseSeen>;

/// Reads one hub text; monostate for everything the recorder ignores.
RecorderInput read_recorder_input(std::string_view hub_text);

/// Replaces the context and records an Activation when a node was activated.
void record_output(SharedState& shared, const OutputSeen& output, std::uint64_t now_ticks);
/// Appends a PulseRow with the context of this moment.
void record_pulse(SharedState& shared, const PulseSeen& pulse, std::uint64_t now_ticks);

/// Runs for the whole life of the program. A lag is logged and survived.
asio::awaitable<void> run_event_recorder(std::shared_ptr<WsHub> hub, SharedRef shared);

}  // namespace valdrin
