#include "main/log_throttle.hpp"

namespace valdrin {

void LogThrottle::roll(Clock::time_point now) {
  if (now - window_start_ < window_) return;
  window_start_ = now;
  written_ = 0;
}

LogThrottle::Admission LogThrottle::admit(Clock::time_point now) {
  Admission a;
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

ThrottledLog::ThrottledLog(std::shared_ptr<spdlog::logger> logger, std::string what, std::size_t per_window,
                           boost::asio::any_io_executor timer_executor, LogThrottle::Clock::duration window)
    : logger_(std::move(logger)), what_(std::move(what)), throttle_(per_window, window), timer_(std::move(timer_executor)) {}

void ThrottledLog::write_summary(std::uint64_t count) {
  logger_->log(summary_level_, "{} more {} not written", count, what_);
}

void ThrottledLog::write(spdlog::level::level_enum level, const std::string& line) {
  std::lock_guard lock(mutex_);
  const auto a = throttle_.admit(LogThrottle::Clock::now());
  if (a.left_out) write_summary(a.left_out);
  if (a.write) logger_->log(level, "{}", line);
  else summary_level_ = level;
  if (a.first_left_out) {
    // The summary is due when the window ends, even if no further line comes.
    timer_.expires_at(throttle_.window_end());
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      std::lock_guard lock(mutex_);
      if (auto n = throttle_.take_summary(LogThrottle::Clock::now())) write_summary(n);
    });
  }
}

}  // namespace valdrin
