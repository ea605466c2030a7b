#include "main/running_time_ticker.hpp"

#include "main/clock.hpp"
#include "main/runtime.hpp"
#include "support/hub_probe.hpp"
#include "support/wait.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace valdrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Tick {
  std::string time;
  std::uint64_t ticks;
};

std::vector<Tick> parse(const std::vector<std::string>& texts) {
  std::vector<Tick> out;
  for (const auto& t : texts) {
    const auto j = nlohmann::json::parse(t);
    EXPECT_EQ(j.at("type"), "runningTime");
    out.push_back({j.at("payload").at("time"), j.at("payload").at("ticks")});
  }
  return out;
}

/// Ticks due by the fixed schedule `elapsed` after its start, counting the one at the start.
std::size_t due_after(Clock::duration elapsed) {
  if (elapsed < Clock::duration::zero()) return 0;
  return static_cast<std::size_t>(elapsed / kRunningTimePeriod) + 1;
}

/// The ticker on an io_context that only the test thread runs: between two runs the
/// ticker is held up, exactly as long as the test waits, whatever the machine's load.
class HeldTicker {
 public:
  HeldTicker() : hub_(std::make_shared<WsHub>()), probe_(*hub_), stop_(std::make_shared<std::atomic<bool>>(false)) {
    asio::co_spawn(ctx_, run_running_time_ticker(stop_, hub_), asio::detached);
    // The ticker fixes its schedule when it first runs, between these two instants.
    before_start_ = Clock::now();
    ctx_.poll();
    after_start_ = Clock::now();
    collect();
  }

  /// Runs the ticker until every tick due by now is out. A ticker that dropped ticks or
  /// let its schedule slip, even by one period, never gets there.
  bool catch_up() {
    return test::wait_until([&] {
      // Checked between ticks only: a timer that expired a moment ago may still be on
      // its way through the kernel.
      const auto now = Clock::now();
      const auto phase = (now - after_start_) % kRunningTimePeriod;
      if (phase < 3ms || phase > 7ms) return false;
      ctx_.poll();
      collect();
      return ticks_.size() >= due_after(now - after_start_);
    });
  }
  /// No tick went out before its time.
  bool never_ahead() const { return ticks_.size() <= due_after(Clock::now() - before_start_); }

  const std::vector<Tick>& ticks() const { return ticks_; }
  void set_stop() { stop_->store(true); }
  /// Runs until the ticker has returned; false when it is still running.
  bool run_to_end() {
    ctx_.run_for(test::kPatience);
    collect();
    return ctx_.stopped();
  }

 private:
  void collect() {
    for (auto& t : parse(probe_.take_queued())) ticks_.push_back(std::move(t));
  }

  asio::io_context ctx_;
  std::shared_ptr<WsHub> hub_;
  test::HubProbe probe_;
  std::shared_ptr<std::atomic<bool>> stop_;
  Clock::time_point before_start_, after_start_;
  std::vector<Tick> ticks_;
};

TEST(RunningTimeTicker, FirstTickAtOnceThenOnAFixedScheduleThatNeverRunsAhead) {
  HeldTicker ticker;
  ASSERT_TRUE(ticker.catch_up());
  ASSERT_GE(ticker.ticks().size(), 1u);
  const auto begin = Clock::now();
  while (Clock::now() - begin < 300ms) {
    std::this_thread::sleep_for(3ms);
    ASSERT_TRUE(ticker.catch_up()) << "after " << ticker.ticks().size() << " ticks";
    ASSERT_TRUE(ticker.never_ahead()) << "after " << ticker.ticks().size() << " ticks";
  }
  const auto& all = ticker.ticks();
  EXPECT_GE(all.size(), 30u);
  for (const auto& t : all) EXPECT_EQ(t.time, clock_text(t.ticks));  // one instant, two forms
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i].ticks, all[i - 1].ticks);
}

TEST(RunningTimeTicker, MissedTicksComeInARowAfterAStallAndTheScheduleStays) {
  HeldTicker ticker;
  ASSERT_TRUE(ticker.catch_up());
  const auto before = ticker.ticks().size();
  std::this_thread::sleep_for(100ms);  // the stall: the ticker cannot run
  ASSERT_TRUE(ticker.catch_up()) << "missed ticks were dropped or the schedule moved";
  EXPECT_TRUE(ticker.never_ahead());
  EXPECT_GE(ticker.ticks().size() - before, 10u);
  // And it goes on from the old schedule, not from the end of the stall.
  std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(ticker.catch_up());
  EXPECT_TRUE(ticker.never_ahead());
}

TEST(RunningTimeTicker, StopFlagEndsItAtItsNextTickWithoutPublishing) {
  HeldTicker ticker;
  ASSERT_TRUE(ticker.catch_up());
  const auto before = ticker.ticks().size();
  ticker.set_stop();
  std::this_thread::sleep_for(30ms);  // ticks are due when it next runs
  EXPECT_TRUE(ticker.run_to_end()) << "the ticker did not end";
  EXPECT_EQ(ticker.ticks().size(), before) << "ticks after the stop flag";
}

TEST(RunningTimeTicker, AbortEndsItAtOnce) {
  auto hub = std::make_shared<WsHub>();
  test::HubProbe probe(*hub);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const std::weak_ptr<WsHub> hub_seen = hub;
  TaskHandle task = task_runtime().spawn([stop, hub] { return run_running_time_ticker(stop, hub); });
  ASSERT_TRUE(probe.next(test::kPatience));
  task.abort();
  EXPECT_TRUE(test::wait_until([&] { return task.finished(); }));
  // Once the ticker has let go of the hub, nothing can tick any more.
  hub.reset();
  EXPECT_TRUE(test::wait_until([&] { return hub_seen.expired(); })) << "the ticker still holds the hub";
}

}  // namespace
}  // namespace valdrin
