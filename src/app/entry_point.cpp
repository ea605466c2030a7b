#include "app/startup.hpp"

#ifdef VALDRIN_HAS_SHELL
#include "shell/shell.hpp"
#endif

int main() {
#ifdef VALDRIN_HAS_SHELL
  return valdrin::app_main(valdrin::shell::run_window);
#else
  return valdrin::app_main(valdrin::run_headless_loop);
#endif
}
