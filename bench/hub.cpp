// Hub fan-out: N texts published to S subscribers, each an awaiting task on the run
// time. Prints deliveries per second and the process's peak RSS.
#include "main/hub.hpp"
#include "main/runtime.hpp"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

using namespace valdrin;

namespace {

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void run(std::size_t subscribers, std::size_t texts) {
  Runtime rt;
  WsHub hub;
  std::atomic<std::size_t> ready{0}, done{0};
  std::atomic<std::uint64_t> delivered{0}, lagged{0};
  std::promise<void> all_done;
  for (std::size_t s = 0; s < subscribers; ++s) {
    rt.spawn([&]() -> asio::awaitable<void> {
      auto r = hub.subscribe();
      ++ready;
      std::size_t seen = 0;
      while (seen < texts) {
        auto res = co_await r.receive();
        if (auto* lag = std::get_if<HubLagged>(&res)) {
          seen += lag->missed;
          lagged += lag->missed;
          continue;
        }
        ++seen;
        ++delivered;
      }
      if (++done == subscribers) all_done.set_value();
    });
  }
  while (ready < subscribers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < texts; ++i) {
    hub.publish(R"({"type":"runningTime","payload":{"time":"14:03:07.250","ticks":)" + std::to_string(i) + "}}");
    // Pace the publisher so that subscribers stay within the 1024-slot ring on average:
    // this measures delivery throughput, not how fast texts can be dropped.
    while (i > 512 && delivered.load(std::memory_order_relaxed) + lagged.load(std::memory_order_relaxed) <
                          (i - 512) * subscribers)
      std::this_thread::yield();
  }
  all_done.get_future().wait();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("hub S=%-5zu N=%-7zu deliveries/s=%12.0f  lagged=%-8llu peak_rss=%ld KiB\n", subscribers, texts,
              delivered.load() / secs, static_cast<unsigned long long>(lagged.load()), peak_rss_kib());
}

}  // namespace

int main() {
  run(1, 1'000'000);
  run(100, 100'000);
  run(1000, 20'000);
}
