#pragma once
// The program's event loop with a window. The window runs in a process of its own (this
// executable started again, window_process.hpp): WebKitGTK ends the process it runs in
// when a web process dies as it starts, and the hub, the web server, the device link and
// the passage log must outlive that. This process keeps all of them and the commands,
// serves the window's calls from a GLib main loop on the main thread, and starts the
// window again when its process is killed or crashes.
#include "config/shell_launch.hpp"

namespace valdrin {

/// Starts the log file, then the window's process, and serves it until the window is
/// closed. A window process that ends otherwise is started again: at once the first
/// time, then after growing pauses while it keeps ending soon after its start. Throws
/// FatalError when the log file cannot start, and with the window process's own message
/// when the run's first window cannot start (no display).
void run_window_apart(ShellLaunch& launch);

}  // namespace valdrin
