#pragma once
// timeTicks: local wall-clock milliseconds since 1970 (UTC plus the local offset).
#include <chrono>
#include <cstdint>
#include <string>

namespace valdrin {

/// timeTicks for the given instant, with the local offset in force at that instant.
std::uint64_t time_ticks_at(std::chrono::system_clock::time_point t);
inline std::uint64_t now_time_ticks() { return time_ticks_at(std::chrono::system_clock::now()); }

/// "HH:MM:SS.mmm" of a timeTicks value, hours modulo 24.
std::string clock_text(std::uint64_t ticks);

}  // namespace valdrin
