#pragma once
// The window's own process: this executable, started again by the program's core with
// its end of the command channel. It shows the window and sends every call of the page
// to the core, which runs it. What ends this process (WebKitGTK ends the process it runs
// in when a web process dies as it starts) ends only the window.
#include "app/startup.hpp"

namespace valdrin {

/// The environment the core starts the window's process with: the number of its end of
/// the command channel, and the log folder the core chose.
constexpr const char* kWindowChannelVariable = "VALDRIN_WINDOW_CHANNEL";
constexpr const char* kWindowLogsVariable = "VALDRIN_WINDOW_LOGS";

/// Whether this process was started as the window's own process.
bool is_window_process();

/// The window process's body: its own configuration, the core's log file, and `window`
/// run with a command handler that forwards each call to the core. Returns the exit
/// status: 0 once the window is closed, 101 when it cannot start (its message goes to
/// the core, which ends the program with it when this was the run's first window).
int run_window_process(const EventLoop& window);

}  // namespace valdrin
