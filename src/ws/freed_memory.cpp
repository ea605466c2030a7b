/*
 * Each free of 4096 bytes or more is added, under a mutex, to one process-wide FreedBurst; the add
 * that takes the count to 16 MiB arms a timer one second on. On expiry, due either pushes the wait
 * back or restarts the count, and the memory is returned outside the lock.
 */
#include "ws/freed_memory.hpp"

#include "main/runtime.hpp"
#include "platform/free_memory.hpp"

#include <boost/asio/steady_timer.hpp>

#include <mutex>

namespace valdrin::ws {

bool FreedBurst::add(std::size_t bytes, Clock::time_point now) {
  bytes_ += bytes;
  last_ = now;
  // Once scheduled, adds just grow the count and move last_, so each burst arms one timer.
  if (scheduled_ || bytes_ < kBurstBytes) return false;
  scheduled_ = true;
  return true;
}

std::optional<FreedBurst::Clock::time_point> FreedBurst::due(Clock::time_point now) {
  // Last free at 5.3 s and the timer at 6.0 s: 0.7 s is under kQuiet, so the wait moves to 6.3 s.
  if (now - last_ < kQuiet) return last_ + kQuiet;
  bytes_ = 0;
  scheduled_ = false;
  return std::nullopt;
}

namespace {

// Small blocks are reused from the allocator's own lists and not worth a lock each.
constexpr std::size_t kNoted = 4096;

struct Returner {
  std::mutex mutex;
  FreedBurst burst;
  boost::asio::steady_timer timer{task_runtime().executor()};

  void wait_until(FreedBurst::Clock::time_point at) {
    timer.expires_at(at);
    timer.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      std::optional<FreedBurst::Clock::time_point> again;
      {
        std::lock_guard lock(mutex);
        again = burst.due(FreedBurst::Clock::now());
        if (again) return wait_until(*again);
      }
      platform::return_free_memory();
    });
  }
};

Returner& returner() {
  // Never destroyed: connections may free memory while the process ends.
  static auto* r = new Returner;
  return *r;
}

}  // namespace

void note_freed(std::size_t bytes) {
  if (bytes < kNoted) return;
  auto& r = returner();
  std::lock_guard lock(r.mutex);
  const auto now = FreedBurst::Clock::now();
  if (r.burst.add(bytes, now)) r.wait_until(now + FreedBurst::kQuiet);
}

}  // namespace valdrin::ws
