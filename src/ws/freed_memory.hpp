#pragma once
// After a burst of large client messages is over, the memory they took is handed back
// to the system: once per burst, a second after the last of it was freed, never while
// it goes on.
#include <chrono>
#include <cstddef>
#include <optional>

namespace valdrin::ws {

/// The counting, without clock or timer of its own: the caller passes "now".
class FreedBurst {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBurstBytes = 16 * 1024 * 1024;
  static constexpr Clock::duration kQuiet = std::chrono::seconds(1);

  /// Counts `bytes` freed at `now`. True when the burst has just become large enough
  /// for a hand-back: the caller then asks `due` at `now + kQuiet`.
  bool add(std::size_t bytes, Clock::time_point now);
  /// nullopt when the hand-back is due now (nothing freed for kQuiet; the count starts
  /// over), else when to ask again.
  std::optional<Clock::time_point> due(Clock::time_point now);

 private:
  std::size_t bytes_ = 0;
  bool scheduled_ = false;
  Clock::time_point last_{};
};

/// Counts memory freed by the connections (thread-safe) and hands it back to the system
/// once a burst is over, on the program's run time.
void note_freed(std::size_t bytes);

}  // namespace valdrin::ws
