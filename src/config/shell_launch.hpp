#pragma once
// What start-up hands the event loop: the folder of the log file it must start, the
// application handle, the configuration and the installed command handler.
#include "config/app_context.hpp"
#include "main/app_handle.hpp"
#include "main/command_call.hpp"
#include "main/command_dispatch.hpp"
#include "main/fatal_error.hpp"

#include <filesystem>

namespace valdrin {

struct ShellLaunch {
  std::filesystem::path logs_dir;
  AppHandle app;
  AppContext context;
  CommandContext commands;
  CommandHandler invoke;  // the program's dispatch_command, bound to `commands`
};

}  // namespace valdrin
