#include "app/startup.hpp"

#ifdef VALDRIN_HAS_SHELL
#include "app/window_process.hpp"
#include "app/window_supervisor.hpp"
#include "shell/shell.hpp"
#endif

#include <cstdio>
#include <cstdlib>

int main() {
#ifdef VALDRIN_HAS_SHELL
  // The program's core runs the window in a process of its own: this executable again.
  const int status = valdrin::is_window_process() ? valdrin::run_window_process(valdrin::shell::run_window)
                                                  : valdrin::app_main(valdrin::run_window_apart);
#else
  const int status = valdrin::app_main(valdrin::run_headless_loop);
#endif
  // The run time's tasks and the web server's workers are never stopped and may be
  // logging right now: leave without the exit handlers, which would destroy the
  // loggers and sinks under them. Every log record is already flushed.
  std::fflush(nullptr);
  std::_Exit(status);
}
