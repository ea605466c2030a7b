#pragma once
// Keeps a log line that any network client can provoke from growing the log without
// bound: the first few lines of each second are written, the rest only counted, and
// the count is written as one line once the second is over.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace valdrin {

/// The counting, without clock or log of its own: the caller passes "now".
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(std::size_t per_window, Clock::duration window = std::chrono::seconds(1))
      : per_window_(per_window), window_(window) {}

  struct Admission {
    bool write = false;             // write this line
    std::uint64_t left_out = 0;     // first write a summary of this many lines
    bool first_left_out = false;    // this line is the window's first to be left out
  };
  Admission admit(Clock::time_point now);
  /// The lines left out in a window that is over by `now` (their summary is due), else 0.
  std::uint64_t take_summary(Clock::time_point now);
  Clock::time_point window_end() const { return window_start_ + window_; }

 private:
  void roll(Clock::time_point now);

  std::size_t per_window_;
  Clock::duration window_;
  Clock::time_point window_start_{};
  std::size_t written_ = 0;
  std::uint64_t left_out_ = 0;
};

/// Lines through a LogThrottle, one for each kind of line: a flood of one kind does not
/// hide a line of another. The summary reads "<n> more <what> not written", then ": " and
/// the kind when it has one, at the level of the last line left out.
class ThrottledLog {
 public:
  /// `per_window` lines of each kind each `window` (a second unless given).
  ThrottledLog(std::shared_ptr<spdlog::logger> logger, std::string what, std::size_t per_window,
               boost::asio::any_io_executor timer_executor, LogThrottle::Clock::duration window = std::chrono::seconds(1));
  ~ThrottledLog();
  void error(const std::string& line, const std::string& kind = {}) { write(spdlog::level::err, line, kind); }
  void warn(const std::string& line, const std::string& kind = {}) { write(spdlog::level::warn, line, kind); }

  /// Kinds beyond this many share one throttle without a name (that of lines given none).
  static constexpr std::size_t kMaxKinds = 16;

 private:
  struct Kind;
  void write(spdlog::level::level_enum level, const std::string& line, const std::string& kind);
  Kind& kind_of(const std::string& kind);
  void write_summary(const Kind& kind, std::uint64_t count);

  std::shared_ptr<spdlog::logger> logger_;
  std::string what_;
  std::size_t per_window_;
  LogThrottle::Clock::duration window_;
  boost::asio::any_io_executor timer_executor_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Kind>> kinds_;
};

}  // namespace valdrin
