#pragma once
// When to start again what ended: the operator's page after its web process ended, the
// window after its process ended. The first end in a while starts it again at once. An
// end soon after a new start may come from the thing itself, so each further try waits
// longer than the one before: the window neither stays blank for the rest of the run
// nor spins starting a page or process that keeps dying.
#include <chrono>
#include <optional>

namespace valdrin {

class ReloadPacing {
 public:
  using Clock = std::chrono::steady_clock;
  /// What lived this long after its new start ends a series of tries.
  static constexpr std::chrono::seconds kSettled{10};
  static constexpr std::chrono::seconds kFirstPause{1};
  static constexpr std::chrono::seconds kLongestPause{30};

  struct Try {
    unsigned number = 1;  // within the series, from 1
    std::chrono::milliseconds pause{0};
  };

  /// The try that answers an end at `now`.
  Try after_end(Clock::time_point now);
  /// It was started again (the page asked to load again) at `now`.
  void reloaded(Clock::time_point now) { last_reload_ = now; }

 private:
  std::optional<Clock::time_point> last_reload_;
  unsigned tries_ = 0;
};

}  // namespace valdrin
