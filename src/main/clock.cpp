/*
 * Shifts an instant by the local UTC offset into millisecond ticks, and formats ticks as a time of
 * day.
 */
#include "main/clock.hpp"

#include <ctime>
#include <cstdio>

namespace valdrin {

std::uint64_t time_ticks_at(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  const long long offset = local.tm_gmtoff;
  // For t = 5500 ms at offset 3600 s: secs = 5, so the result is (5 + 3600) * 1000 + 500 =
  // 3605500.
  return static_cast<std::uint64_t>((static_cast<long long>(secs) + offset) * 1000 + ms % 1000);
}

std::string clock_text(std::uint64_t ticks) {
  char buf[16];
  // For 3605500 ticks: h = 1, m = 60 % 60 = 0, s = 3605 % 60 = 5, ms = 500, giving 01:00:05.500.
  const auto h = (ticks / 3'600'000) % 24;
  const auto m = (ticks / 60'000) % 60;
  const auto s = (ticks / 1'000) % 60;
  const auto ms = ticks % 1'000;
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", unsigned(h), unsigned(m), unsigned(s), unsigned(ms));
  return buf;
}

}  // namespace valdrin
