#include "main/reload_pacing.hpp"

#include <algorithm>

namespace valdrin {

ReloadPacing::Try ReloadPacing::after_end(Clock::time_point now) {
  if (!last_reload_ || now - *last_reload_ >= kSettled) tries_ = 0;
  ++tries_;
  if (tries_ == 1) return {1, std::chrono::milliseconds(0)};
  // 1 s, 2 s, 4 s ... up to the longest pause.
  const unsigned doublings = std::min(tries_ - 2, 16u);
  const auto pause = std::min<std::chrono::milliseconds>(kFirstPause * (1u << doublings), kLongestPause);
  return {tries_, pause};
}

}  // namespace valdrin
