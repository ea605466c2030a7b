#include "main/log_throttle.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

// What a throttled log of "errors" writes, `per_window` lines a kind every 50 ms, for
// the lines `write` gives it, summaries included.
std::string logged(std::size_t per_window, const std::function<void(ThrottledLog&)>& write) {
  std::ostringstream out;
  auto logger = std::make_shared<spdlog::logger>("throttle", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  logger->set_pattern("%v");
  boost::asio::io_context io;
  {
    ThrottledLog log(logger, "errors", per_window, io.get_executor(), 50ms);
    write(log);
    io.run_for(200ms);
  }
  return out.str();
}

// A flood of one kind of line leaves the others their own few lines a second, and each
// kind's left-out lines are counted under its name.
TEST(ThrottledLog, EachKindHasItsOwnLinesAndCount) {
  const auto text = logged(2, [](ThrottledLog& log) {
    for (int i = 0; i < 10; ++i) log.error("flood " + std::to_string(i), "flood");
    log.error("other", "other kind");
    log.error("plain");
  });
  EXPECT_EQ(text, "flood 0\nflood 1\nother\nplain\n8 more errors not written: flood\n");
}

// Kinds beyond the bound share one count, and its summary names none of them.
TEST(ThrottledLog, KindsBeyondTheBoundAreCountedWithoutAName) {
  const auto text = logged(1, [](ThrottledLog& log) {
    for (std::size_t k = 0; k < ThrottledLog::kMaxKinds + 4; ++k)
      for (int i = 0; i < 2; ++i) log.error("line", "kind " + std::to_string(k));
  });
  std::istringstream lines(text);
  std::vector<std::string> summaries;
  for (std::string line; std::getline(lines, line);)
    if (line.find("not written") != std::string::npos) summaries.push_back(line);
  for (const auto& line : summaries) {
    const auto at = line.find("kind ");
    if (at == std::string::npos) continue;
    EXPECT_EQ(line.substr(0, line.find(' ')), "1") << "a named kind counts only its own: " << line;
  }
  EXPECT_NE(std::find_if(summaries.begin(), summaries.end(),
                         [](const std::string& l) { return l.find("kind ") == std::string::npos; }),
            summaries.end())
      << text;
}

}  // namespace
}  // namespace valdrin
