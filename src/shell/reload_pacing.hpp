#pragma once
// When to load the operator's page again after its web process ended. The first end in
// a while reloads at once. An end soon after a reload may come from the page itself, so
// each further try waits longer than the one before: the window neither stays blank for
// the rest of the run nor spins reloading a page that keeps dying.
#include <chrono>
#include <optional>

namespace valdrin::shell {

class ReloadPacing {
 public:
  using Clock = std::chrono::steady_clock;
  /// A page that lived this long after its reload ends a series of tries.
  static constexpr std::chrono::seconds kSettled{10};
  static constexpr std::chrono::seconds kFirstPause{1};
  static constexpr std::chrono::seconds kLongestPause{30};

  struct Try {
    unsigned number = 1;  // within the series, from 1
    std::chrono::milliseconds pause{0};
  };

  /// The try that answers an end of the web process at `now`.
  Try after_end(Clock::time_point now);
  /// The page was asked to load again at `now`.
  void reloaded(Clock::time_point now) { last_reload_ = now; }

 private:
  std::optional<Clock::time_point> last_reload_;
  unsigned tries_ = 0;
};

}  // namespace valdrin::shell
