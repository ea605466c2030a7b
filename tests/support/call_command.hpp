#pragma once
// Calls a command through the dispatcher and its table, as the shell does.
#include "app/command_table.hpp"
#include "support/recording_responder.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace valdrin::test {

/// The command handed to the dispatcher, and the future of its answer; none when the
/// table has no command of that name.
inline std::optional<std::future<CommandAnswer>> dispatch(const CommandContext& ctx, const std::string& name,
                                                          const nlohmann::ordered_json& args) {
  auto responder = std::make_shared<RecordingResponder>();
  auto answer = responder->future();
  if (!dispatch_command(CommandCall{name, std::make_shared<const nlohmann::ordered_json>(args), responder}, ctx))
    return std::nullopt;
  return answer;
}

/// Returns as soon as the dispatcher lets go of this thread; the answer comes later.
/// Throws when the table has no command of that name.
inline std::future<CommandAnswer> start_command(const CommandContext& ctx, const std::string& name,
                                                const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
  auto answer = dispatch(ctx, name, args);
  if (!answer) throw std::runtime_error("command not handled: " + name);
  return std::move(*answer);
}

/// Waits for the answer; "Command <name> not found" when the table has no such command.
inline CommandAnswer call_command(const CommandContext& ctx, const std::string& name,
                                  const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
  auto answer = dispatch(ctx, name, args);
  if (!answer) return {false, "Command " + name + " not found", std::nullopt};
  return answer->get();
}

}  // namespace valdrin::test
