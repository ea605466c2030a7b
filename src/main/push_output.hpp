#pragma once
#include "main/command_args.hpp"
#include "main/hub.hpp"
#include "main/state_registry.hpp"

#include <nlohmann/json.hpp>

namespace valdrin {

/// {"payload":...,"type":"output"} with the keys of every object sorted and numbers
/// written in their shortest round-trip form.
std::string output_text(const nlohmann::json& payload);

/// Publishes an output message with the given payload; never fails.
void push_output(WsHub& hub, const nlohmann::json& payload);

nlohmann::json push_output_command(const ArgReader& args, StateRegistry& states);

}  // namespace valdrin
