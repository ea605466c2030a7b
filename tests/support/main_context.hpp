#pragma once
// Runs the default GLib main context on the test's thread, as the program's main loop
// would, until a condition holds.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace valdrin::test {

/// False when the condition still does not hold after the timeout.
inline bool run_main_context_until(const std::function<bool()>& done,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace valdrin::test
