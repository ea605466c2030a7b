// Device-to-client latency: a fake device writes FDS time records into a pty at 50 a
// second while S subscribers take every hub text; prints the latency from the write
// into the pty to receipt by each subscriber (p50, p99, max), and the running-time
// ticker's deviation from its 10 ms schedule as seen by a subscriber.
//
// Subscribers are in-process hub receivers, each an awaiting task on the run time, the
// way each WebSocket connection's writer task takes its texts.
#include "../tests/support/pty_pair.hpp"
#include "device/connector.hpp"
#include "fdsbin/frame_envelope.hpp"
#include "main/hub.hpp"
#include "main/runtime.hpp"
#include "main/shared.hpp"
#include "platform/serial_port.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace valdrin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kFdsEpochMs = 978'307'200'000;
constexpr std::uint16_t kDay = 9131;

/// Time record number i: seconds = i, so the pulse's timeTicks names the record.
fdsbin::Bytes time_record(std::uint32_t i) {
  std::uint8_t p[19] = {0x81, 0};
  std::memcpy(p + 2, &i, 4);  // little-endian on this machine
  p[6] = kDay & 0xFF;
  p[7] = kDay >> 8;
  p[10] = 0xA5;
  p[11] = 3;
  p[17] = 1;
  p[18] = 0xBD;
  return fdsbin::encode_frame(0x00, 0x00, fdsbin::ByteView(p, sizeof p));
}

std::int64_t ns_since(Clock::time_point origin, Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t - origin).count();
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t subscribers = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::uint32_t records = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 500;
  const auto period = std::chrono::milliseconds(20);  // 50 records a second

  test::PtyPair pty;
  auto hub = std::make_shared<WsHub>();
  auto shared = std::make_shared<SharedState>(Shared::make_for(std::filesystem::temp_directory_path() / "bench"));
  SerialState state;
  Runtime& rt = task_runtime();
  const auto origin = Clock::now();

  // Per subscriber: receipt time of each record's pulse; subscriber 0 also keeps the
  // receipt times of the running-time texts.
  std::vector<std::vector<std::int64_t>> received(subscribers, std::vector<std::int64_t>(records, -1));
  std::vector<std::int64_t> ticks_seen;
  ticks_seen.reserve(records * 4 + 1000);
  std::atomic<std::size_t> ready{0};
  std::atomic<std::uint64_t> lagged{0};
  std::vector<TaskHandle> tasks;
  for (std::size_t s = 0; s < subscribers; ++s) {
    tasks.push_back(rt.spawn([&, s]() -> asio::awaitable<void> {
      auto rx = hub->subscribe();
      ++ready;
      for (;;) {
        auto r = co_await rx.receive();
        const auto now = Clock::now();
        if (auto* lag = std::get_if<HubLagged>(&r)) {
          lagged += lag->missed;
          continue;
        }
        auto* text = std::get_if<HubText>(&r);
        if (!text) co_return;
        const std::string& t = **text;
        if (t.compare(0, 22, R"({"type":"runningTime",)") == 0) {
          if (s == 0) ticks_seen.push_back(ns_since(origin, now));
          continue;
        }
        if (t.compare(0, 16, R"({"type":"pulse",)") != 0) continue;
        const auto at = t.find(R"("timeTicks":)");
        const std::uint64_t ticks = std::strtoull(t.c_str() + at + 12, nullptr, 10);
        const std::uint64_t i = (ticks - kFdsEpochMs - kDay * 86'400'000ull) / 1000;
        if (i < records) received[s][i] = ns_since(origin, now);
      }
    }));
  }
  while (ready < subscribers) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  device::start_connector(rt, hub, shared, state, pty.dev(), std::nullopt);
  auto dev = platform::SerialPort::open(pty.peer(), device::DEVICE_BAUD, std::chrono::milliseconds(50));
  std::atomic<bool> done{false};
  std::thread drain([&] {  // the device takes the parameter requests sent back to it
    std::uint8_t buf[256];
    while (!done)
      try {
        dev.read(buf);
      } catch (const platform::SerialError&) {
      }
  });

  std::vector<std::int64_t> written(records);
  const double cpu0 = cpu_seconds();
  auto next = Clock::now();
  for (std::uint32_t i = 0; i < records; ++i) {
    std::this_thread::sleep_until(next);
    const auto frame = time_record(i);
    written[i] = ns_since(origin, Clock::now());
    dev.write_all(frame);
    next += period;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - (next - period * records)).count();

  {
    std::lock_guard lock(shared->mutex);
    device::stop_connector_tasks(shared->data);
  }
  done = true;
  drain.join();
  for (auto& t : tasks) t.abort();
  for (auto& t : tasks)  // finished() also makes the subscribers' records visible here
    while (!t.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<double> latency_us;
  std::size_t missing = 0;
  for (std::size_t s = 0; s < subscribers; ++s)
    for (std::uint32_t i = 0; i < records; ++i) {
      if (received[s][i] < 0) {
        ++missing;
        continue;
      }
      latency_us.push_back(static_cast<double>(received[s][i] - written[i]) / 1000.0);
    }

  // The k-th running-time text is due k periods after the first; the best offset seen
  // stands for the schedule, every other tick's delay past it is its jitter.
  std::vector<double> jitter_us;
  std::int64_t best = INT64_MAX;
  for (std::size_t k = 0; k < ticks_seen.size(); ++k) best = std::min(best, ticks_seen[k] - static_cast<std::int64_t>(k) * 10'000'000);
  for (std::size_t k = 0; k < ticks_seen.size(); ++k)
    jitter_us.push_back(static_cast<double>(ticks_seen[k] - static_cast<std::int64_t>(k) * 10'000'000 - best) / 1000.0);

  std::printf("device_latency: S=%zu subscribers (in-process hub receivers), %u time records at 50/s\n", subscribers,
              records);
  std::printf("  pty write -> subscriber: p50=%.0f us  p99=%.0f us  max=%.0f us  samples=%zu missing=%zu lagged=%llu\n",
              percentile(latency_us, 0.50), percentile(latency_us, 0.99), percentile(latency_us, 1.0),
              latency_us.size(), missing, static_cast<unsigned long long>(lagged.load()));
  std::printf("  ticker vs 10 ms schedule: p50=%.0f us  p99=%.0f us  max=%.0f us  ticks=%zu\n",
              percentile(jitter_us, 0.50), percentile(jitter_us, 0.99), percentile(jitter_us, 1.0), jitter_us.size());
  std::printf("  process CPU: %.1f %% of one core\n", 100.0 * cpu / wall);
  return 0;
}
