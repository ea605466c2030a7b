#pragma once
// The desktop shell: the operator window `main` with its web view on GTK 3 and
// WebKitGTK, showing the embedded front end, with the command bridge.
#include "config/shell_launch.hpp"

namespace valdrin::shell {

/// The event loop with a window: starts the application log file (or, in the window's
/// own process, appends to the core's), sends GLib, GTK and WebKit log messages to it,
/// opens the window and runs the GTK main loop until the window is closed. Throws
/// FatalError when the log file or the window cannot start.
void run_window(ShellLaunch& launch);

}  // namespace valdrin::shell
