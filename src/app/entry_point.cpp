#include "app/startup.hpp"

#ifdef VALDRIN_HAS_SHELL
#include "shell/shell.hpp"
#endif

#include <cstdio>
#include <cstdlib>

int main() {
#ifdef VALDRIN_HAS_SHELL
  const int status = valdrin::app_main(valdrin::shell::run_window);
#else
  const int status = valdrin::app_main(valdrin::run_headless_loop);
#endif
  // The run time's tasks and the web server's workers are never stopped and may be
  // logging right now: leave without the exit handlers, which would destroy the
  // loggers and sinks under them. Every log record is already flushed.
  std::fflush(nullptr);
  std::_Exit(status);
}
