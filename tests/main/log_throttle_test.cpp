#include "main/log_throttle.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace valdrin {
namespace {

using namespace std::chrono_literals;

TEST(LogThrottle, FirstFewOfEachWindowThenOneCountWhenTheWindowIsOver) {
  LogThrottle t(3);
  const auto t0 = LogThrottle::Clock::time_point{} + 100s;
  int written = 0;
  std::uint64_t first_left_out = 0;
  for (int i = 0; i < 10; ++i) {
    const auto a = t.admit(t0 + std::chrono::milliseconds(i * 10));
    EXPECT_EQ(a.left_out, 0u);
    written += a.write;
    first_left_out += a.first_left_out;
  }
  EXPECT_EQ(written, 3);
  EXPECT_EQ(first_left_out, 1u) << "one timer per window";
  EXPECT_EQ(t.take_summary(t0 + 500ms), 0u) << "not before the window is over";
  // Either the next line or the timer brings the count, never both.
  const auto next = t.admit(t0 + 1500ms);
  EXPECT_TRUE(next.write);
  EXPECT_EQ(next.left_out, 7u);
  EXPECT_EQ(t.take_summary(t0 + 3s), 0u);
  for (int i = 0; i < 5; ++i) t.admit(t0 + 1600ms);
  EXPECT_EQ(t.take_summary(t0 + 2600ms), 3u);
  EXPECT_EQ(t.admit(t0 + 2700ms).left_out, 0u);
}

// A flood of one kind of line leaves the others their own few lines a second, and each
// kind's left-out lines are counted under its name.
TEST(ThrottledLog, EachKindHasItsOwnLinesAndCount) {
  std::ostringstream out;
  auto logger = std::make_shared<spdlog::logger>("throttle", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  logger->set_pattern("%v");
  boost::asio::io_context io;
  {
    ThrottledLog log(logger, "errors", 2, io.get_executor(), 50ms);
    for (int i = 0; i < 10; ++i) log.error("flood " + std::to_string(i), "flood");
    log.error("other", "other kind");
    log.error("plain");
    io.run_for(200ms);
  }
  EXPECT_EQ(out.str(), "flood 0\nflood 1\nother\nplain\n8 more errors not written: flood\n");
}

}  // namespace
}  // namespace valdrin
