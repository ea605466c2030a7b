#pragma once
// Waiting for a condition instead of for a fixed time: the deadline is generous, so a
// loaded machine only makes a test slower, never red.
#include <chrono>
#include <thread>

namespace valdrin::test {

/// How long a test waits for something that takes milliseconds on an idle machine.
inline constexpr std::chrono::seconds kPatience{10};

/// Polls the condition until it holds or the timeout ends; returns its last value.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace valdrin::test
