/*
 * The default text answer parses the JSON text back into a value and resolves with it.
 */
#include "main/command_call.hpp"

#include <nlohmann/json.hpp>

namespace valdrin {

void CommandResponder::resolve_text(JsonText value) { resolve(nlohmann::json::parse(value.text)); }

}  // namespace valdrin
