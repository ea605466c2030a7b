#include "main/reload_pacing.hpp"

#include <gtest/gtest.h>

namespace valdrin {
namespace {

using namespace std::chrono_literals;

TEST(ReloadPacing, ReloadsAtOnceThenWaitsLongerForEachEndSoonAfterAReload) {
  ReloadPacing pacing;
  const auto t0 = ReloadPacing::Clock::time_point{} + 1000s;
  // (seconds after t0 at which the process ends, try number, pause in seconds); each
  // try reloads after its pause.
  const struct {
    double at;
    unsigned number;
    double pause;
  } ends[] = {
      {0, 1, 0},       // the first end: at once
      {3, 2, 1},       // 3 s after that reload: wait 1 s
      {5, 3, 2},       // 1 s after the reload at 4 s
      {8, 4, 4},       // 1 s after the reload at 7 s
      {13, 5, 8},      // ...
      {22, 6, 16},
      {39, 7, 30},     // never longer than 30 s
      {70, 8, 30},
      {120, 1, 0},     // the page had lived 20 s: a new series
      {129.9, 2, 1},
      {141, 1, 0},     // 10 s after the reload at 130.9 s: settled
  };
  for (const auto& e : ends) {
    const auto at = t0 + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(e.at));
    const auto t = pacing.after_end(at);
    EXPECT_EQ(t.number, e.number) << e.at;
    EXPECT_EQ(t.pause, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(e.pause)))
        << e.at;
    pacing.reloaded(at + t.pause);
  }
}

}  // namespace
}  // namespace valdrin
