#include "main/running_time_ticker.hpp"

#include "main/clock.hpp"
#include "main/outgoing.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace valdrin {

asio::awaitable<void> run_running_time_ticker(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<WsHub> hub) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Deadlines are multiples of the period after the first tick: a late wake-up finds
  // the next deadline already past and goes round again at once.
  auto deadline = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(deadline);
    co_await timer.async_wait(asio::use_awaitable);
    if (stop->load(std::memory_order_relaxed)) co_return;
    const auto ticks = now_time_ticks();
    hub->publish(serialize_outgoing(RunningTimeMsg{clock_text(ticks), ticks}));
    deadline += kRunningTimePeriod;
  }
}

}  // namespace valdrin
