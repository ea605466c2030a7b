#pragma once
// The command handler the shell calls for every command of the front end.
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

/// True when the name is one of the program's commands; the call is then answered,
/// at once or by a task. False leaves the call to the shell.
bool dispatch_command(CommandCall call, const CommandContext& ctx);
/// Same, against a given table (tests).
bool dispatch_command(CommandCall call, const CommandContext& ctx, std::span<const CommandSpec> table);

/// The handler start-up installs in the shell.
inline bool invoke_entry(CommandCall call, const CommandContext& ctx) { return dispatch_command(std::move(call), ctx); }

/// The shell's answer to a name that no command matches: "Command <name> not found".
void reject_not_found(const CommandCall& call);

}  // namespace valdrin
