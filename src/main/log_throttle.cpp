/*
 * Writes log lines through a per-kind count, so that a flood of one line is cut to a few plus a
 * summary. LogThrottle::admit decides each line: once the window has ended, it hands back the
 * count left out and starts a new window at that moment, then lets the line through while fewer
 * than per_window were written. ThrottledLog keeps one Kind per name under its mutex, and arms
 * that kind's timer at the first left-out line.
 */
#include "main/log_throttle.hpp"

namespace valdrin {

void LogThrottle::roll(Clock::time_point now) {
  if (now - window_start_ < window_) return;
  window_start_ = now;
  written_ = 0;
}

LogThrottle::Admission LogThrottle::admit(Clock::time_point now) {
  Admission a;
  // A window starts only when a call arrives after the last one ended. With per_window 3, lines at
  // 0.0, 0.1, 0.2 and 0.3 s write three and count one; a line at 1.5 s returns left_out 1 and
  // opens a window from 1.5 s.
  if (now - window_start_ >= window_) {
    a.left_out = std::exchange(left_out_, 0);
    roll(now);
  }
  if (written_ < per_window_) {
    ++written_;
    a.write = true;
  } else {
    a.first_left_out = left_out_ == 0;
    ++left_out_;
  }
  return a;
}

std::uint64_t LogThrottle::take_summary(Clock::time_point now) {
  if (now - window_start_ < window_) return 0;
  return std::exchange(left_out_, 0);
}

struct ThrottledLog::Kind {
  Kind(std::string name, std::size_t per_window, LogThrottle::Clock::duration window, boost::asio::any_io_executor ex)
      : name(std::move(name)), throttle(per_window, window), timer(std::move(ex)) {}
  std::string name;
  LogThrottle throttle;
  boost::asio::steady_timer timer;
  spdlog::level::level_enum summary_level = spdlog::level::err;
};

ThrottledLog::ThrottledLog(std::shared_ptr<spdlog::logger> logger, std::string what, std::size_t per_window,
                           boost::asio::any_io_executor timer_executor, LogThrottle::Clock::duration window)
    : logger_(std::move(logger)), what_(std::move(what)), per_window_(per_window), window_(window),
      timer_executor_(std::move(timer_executor)) {}

ThrottledLog::~ThrottledLog() = default;

ThrottledLog::Kind& ThrottledLog::kind_of(const std::string& kind) {
  for (auto& k : kinds_)
    if (k->name == kind) return *k;
  if (kinds_.size() + 1 >= kMaxKinds) {
    // The last place is the unnamed kind's, so that a summary never names another kind.
    for (auto& k : kinds_)
      if (k->name.empty()) return *k;
    return *kinds_.emplace_back(std::make_unique<Kind>(std::string(), per_window_, window_, timer_executor_));
  }
  return *kinds_.emplace_back(std::make_unique<Kind>(kind, per_window_, window_, timer_executor_));
}

void ThrottledLog::write_summary(const Kind& kind, std::uint64_t count) {
  if (kind.name.empty()) logger_->log(kind.summary_level, "{} more {} not written", count, what_);
  else logger_->log(kind.summary_level, "{} more {} not written: {}", count, what_, kind.name);
}

void ThrottledLog::write(spdlog::level::level_enum level, const std::string& line, const std::string& kind_name) {
  std::lock_guard lock(mutex_);
  Kind& kind = kind_of(kind_name);
  const auto a = kind.throttle.admit(LogThrottle::Clock::now());
  if (a.left_out) write_summary(kind, a.left_out);
  if (a.write) logger_->log(level, "{}", line);
  else kind.summary_level = level;
  if (a.first_left_out) {
    // The summary is due when the window ends, even if no further line comes.
    kind.timer.expires_at(kind.throttle.window_end());
    // Capturing kind by reference holds because each Kind sits behind its own unique_ptr and is
    // never erased. If a later line already rolled the window, its summary was written then, and
    // take_summary returns 0.
    kind.timer.async_wait([this, &kind](const boost::system::error_code& ec) {
      if (ec) return;
      std::lock_guard lock(mutex_);
      if (auto n = kind.throttle.take_summary(LogThrottle::Clock::now())) write_summary(kind, n);
    });
  }
}

}  // namespace valdrin
