#pragma once
// The table of the program's named commands, and the command handler start-up installs.
#include "main/command_dispatch.hpp"
#include "main/command_spec.hpp"

#include <span>

namespace valdrin {

/// Every command of the program, matched by exact name.
std::span<const CommandSpec> command_table();

/// dispatch_command against the program's table: the handler start-up installs in the shell.
bool dispatch_command(CommandCall call, const CommandContext& ctx);

}  // namespace valdrin
