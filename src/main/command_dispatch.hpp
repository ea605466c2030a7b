#pragma once
// Dispatch of a front-end command call against a table of named commands.
#include "main/command_call.hpp"
#include "main/runtime.hpp"
#include "main/state_registry.hpp"

#include <span>

namespace valdrin {

struct CommandSpec;

struct CommandContext {
  StateRegistry& states;
  Runtime& runtime;  // where start_connector and serve_start run
};

/// True when the name is one of the table's commands; the call is then answered, at
/// once or by a task. False leaves the call to the shell.
bool dispatch_command(CommandCall call, const CommandContext& ctx, std::span<const CommandSpec> table);

/// The shell's answer to a name that no command matches: "Command <name> not found".
void reject_not_found(const CommandCall& call);

}  // namespace valdrin
