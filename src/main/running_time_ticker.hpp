#pragma once
// The running-time ticker: a `runningTime` hub message every 10 ms while a connector runs.
#include "main/hub.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace valdrin {

inline constexpr std::chrono::milliseconds kRunningTimePeriod{10};

/// Publishes the local time of day at once and then on a fixed 10 ms schedule. Ticks
/// missed while the task was held up are all delivered at once, in a row, so the
/// schedule never moves. Ends at the first tick that finds the stop flag set, or when
/// the task is aborted.
asio::awaitable<void> run_running_time_ticker(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<WsHub> hub);

}  // namespace valdrin
