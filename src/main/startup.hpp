#pragma once
// Start-up: the order in which the program comes up, and the exit codes.
#include "config/app_context.hpp"
#include "main/app_handle.hpp"
#include "main/command_dispatch.hpp"

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace valdrin {

/// A start-up failure: its message goes to standard error, the exit status is 101.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kFatalExit = 101;
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

/// What the shell gets in step 10: the folder of the log file it must start, the
/// application handle, the configuration and the installed command handler.
struct ShellLaunch {
  std::filesystem::path logs_dir;
  AppHandle app;
  AppContext context;
  CommandContext commands;
};

/// Runs the shell's event loop until it ends; throws FatalError when it cannot start.
using EventLoop = std::function<void(ShellLaunch&)>;

/// The start-up body (steps 1 to 11). Returns once the event loop has returned.
void run_app(const EventLoop& loop);

/// Builds AppContext on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_thread();

/// Step 10 without a window: a GLib main loop that starts the log file and ends on
/// SIGINT or SIGTERM.
void run_headless_loop(ShellLaunch& launch);

/// The process entry: runs run_app and maps failures to exit status 101.
int app_main(const EventLoop& loop);

}  // namespace valdrin
