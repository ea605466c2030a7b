#pragma once
// Start-up: the order in which the program comes up, and the exit codes.
#include "config/app_context.hpp"
#include "config/shell_launch.hpp"
#include "main/fatal_error.hpp"

#include <functional>

namespace valdrin {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

/// Runs the shell's event loop until it ends; throws FatalError when it cannot start.
using EventLoop = std::function<void(ShellLaunch&)>;

/// The start-up body: hub, shared state, long-lived tasks, log folder, managed states,
/// command handler and configuration, then the event loop. Returns once the event loop
/// has returned.
void run_app(const EventLoop& loop);

/// Builds AppContext on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_thread();

/// The event loop without a window: a GLib main loop that starts the log file and ends
/// on SIGINT or SIGTERM.
void run_headless_loop(ShellLaunch& launch);

/// The process entry: runs run_app and maps failures to exit status 101.
int app_main(const EventLoop& loop);

}  // namespace valdrin
