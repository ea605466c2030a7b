#pragma once
// The software-trigger listener: answers {"type":"cmd","payload":{"cmd":"trigger",
// "node":..}} on the hub with a synthetic pulse, counted like a device pulse.
#include "main/hub.hpp"
#include "main/shared.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin {

/// The node text of a trigger command (a text as it stands, or the digits of a
/// non-negative integer), or nullopt when the text is no trigger.
std::optional<std::string> trigger_node(std::string_view hub_text);

/// The node number in a node text: white space trimmed, an optional "+", ASCII digits,
/// a value of at most 255.
std::optional<unsigned> node_number(std::string_view node_text);

/// The pulse text that answers a trigger, or nullopt when the hub text is no trigger.
/// Takes the Shared lock only to count the pulse.
std::optional<std::string> answer_trigger(std::string_view hub_text, SharedState& shared, std::uint64_t now_ticks);

/// Runs for the whole life of the program. A lag is logged and survived.
asio::awaitable<void> run_trigger_listener(std::shared_ptr<WsHub> hub, SharedRef shared);

}  // namespace valdrin
