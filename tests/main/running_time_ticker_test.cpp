#include "main/running_time_ticker.hpp"

#include "main/clock.hpp"
#include "main/runtime.hpp"
#include "support/hub_probe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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

TEST(RunningTimeTicker, FirstTickAtOnceThenAHundredASecondUntilStopped) {
  auto hub = std::make_shared<WsHub>();
  test::HubProbe probe(*hub);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto t0 = Clock::now();
  TaskHandle task = task_runtime().spawn([stop, hub] { return run_running_time_ticker(stop, hub); });

  ASSERT_TRUE(probe.next(200ms));
  EXPECT_LT(Clock::now() - t0, 9ms) << "the first message waited for a period";

  std::this_thread::sleep_for(500ms);
  stop->store(true);
  const auto elapsed = Clock::now() - t0;
  auto texts = probe.drain(30ms);  // the tick in progress, if any
  const auto ticks = parse(texts);
  // The schedule never slips: by time E, E/10ms + 1 ticks are due.
  const double due = std::chrono::duration<double, std::milli>(elapsed).count() / 10.0 + 1;
  EXPECT_NEAR(static_cast<double>(ticks.size() + 1), due, 3.0);

  for (const auto& t : ticks) EXPECT_EQ(t.time, clock_text(t.ticks));  // one instant, two forms
  EXPECT_TRUE(probe.drain(40ms).empty()) << "ticks after the stop flag";
  EXPECT_TRUE(task.finished());
}

TEST(RunningTimeTicker, AbortEndsItAtOnce) {
  auto hub = std::make_shared<WsHub>();
  test::HubProbe probe(*hub);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  TaskHandle task = task_runtime().spawn([stop, hub] { return run_running_time_ticker(stop, hub); });
  ASSERT_TRUE(probe.next(200ms));
  task.abort();
  const auto deadline = Clock::now() + 1s;
  while (!task.finished() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(task.finished());
  probe.drain(5ms);
  EXPECT_TRUE(probe.drain(40ms).empty());
}

TEST(RunningTimeTicker, MissedTicksComeInARowAfterAStall) {
  // One thread, so that a blocking job holds the ticker up.
  asio::io_context ctx;
  auto hub = std::make_shared<WsHub>();
  test::HubProbe probe(*hub);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(ctx, run_running_time_ticker(stop, hub), asio::detached);
  std::thread runner([&] { ctx.run(); });

  std::this_thread::sleep_for(35ms);
  asio::post(ctx, [] { std::this_thread::sleep_for(60ms); });
  std::this_thread::sleep_for(150ms);
  stop->store(true);
  runner.join();  // the ticker ends at its next tick

  const auto ticks = parse(probe.drain(1ms));
  ASSERT_GE(ticks.size(), 15u);
  // The stall shows as one gap of about 60 ms in the time stamps, followed by the
  // missed ticks almost on top of each other (same or next millisecond).
  std::size_t gap = 0;
  for (std::size_t i = 1; i < ticks.size(); ++i)
    if (ticks[i].ticks - ticks[i - 1].ticks >= 40) gap = i;
  ASSERT_GT(gap, 0u) << "no stall seen";
  ASSERT_GE(ticks.size(), gap + 5);
  EXPECT_LE(ticks[gap + 4].ticks - ticks[gap].ticks, 3u) << "missed ticks were spread out, not delivered at once";
  // Nothing was skipped: the count matches the fixed schedule over the whole run.
  const auto span = ticks.back().ticks - ticks.front().ticks;
  EXPECT_NEAR(static_cast<double>(ticks.size() - 1), static_cast<double>(span) / 10.0, 2.5);
}

}  // namespace
}  // namespace valdrin
