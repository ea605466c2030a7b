#pragma once
// What start-up hands the event loop: the folder of the log file it must start, the
// application handle, the configuration and the installed command handler. The window's
// own process (started by the program's core) gets the same, without the states.
#include "config/app_context.hpp"
#include "main/app_handle.hpp"
#include "main/command_call.hpp"
#include "main/command_dispatch.hpp"
#include "main/fatal_error.hpp"

#include <filesystem>
#include <optional>

namespace valdrin {

struct ShellLaunch {
  std::filesystem::path logs_dir;
  AppHandle app;
  AppContext context;
  // The states and run time the commands run with; none in the window's own process,
  // whose calls run in the core.
  std::optional<CommandContext> commands;
  CommandHandler invoke;  // the program's dispatch_command, bound to `commands`, or the call sent to the core
  // In the window's own process: the core started the log file (and applied its size
  // rule) and this process appends to it; the window's start times count from the start
  // of the core, `program_pid`. 0 here: this process is the program.
  int program_pid = 0;
};

}  // namespace valdrin
