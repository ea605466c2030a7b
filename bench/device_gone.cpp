// What a running connector costs while its device is gone (the cable pulled): prints
// the process's CPU share and its read calls per second over a few seconds, with the
// ticker still publishing. The tests only check that the reader does not loop; the
// figures live here.
//
//   bench_device_gone [seconds=5]
#include "../tests/support/pty_pair.hpp"
#include "device/connector.hpp"
#include "device/serial_state.hpp"
#include "main/hub.hpp"
#include "main/runtime.hpp"
#include "main/shared.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace valdrin;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long read_calls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 5.0;
  char tmpl[] = "/tmp/valdrin-bench-gone-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path dir = tmpl;
  int status = 0;
  {
    auto hub = std::make_shared<WsHub>();
    auto shared = std::make_shared<SharedState>(Shared::make_for(dir / "valdrin"));
    SerialState state;
    auto rx = hub->subscribe();
    test::PtyPair pty;
    device::start_connector(task_runtime(), hub, shared, state, pty.dev(), std::nullopt);
    pty.kill();  // the cable is pulled
    // Texts that came so far; a lag counts what was missed.
    const auto drain = [&rx] {
      long n = 0;
      for (;;) {
        auto r = rx.try_receive();
        if (auto* lag = std::get_if<HubLagged>(&r)) {
          n += static_cast<long>(lag->missed);
          continue;
        }
        auto* text = std::get_if<HubText>(&r);
        if (!text || !*text) return n;
        ++n;
      }
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drain();

    const double cpu0 = cpu_seconds();
    const long reads0 = read_calls();
    const auto t0 = Clock::now();
    long ticks = 0;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ticks += drain();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    const long reads = read_calls() - reads0;

    std::printf("device_gone: connector running on a pty whose far end is gone, %.1f s\n", wall);
    std::printf("  process CPU: %.2f %% of one core\n", 100.0 * cpu / wall);
    std::printf("  read calls: %.0f a second\n", static_cast<double>(reads) / wall);
    std::printf("  ticker: %.0f messages a second (100 due)\n", static_cast<double>(ticks) / wall);
    device::stop_connector(*shared, state);
    if (ticks == 0) status = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
