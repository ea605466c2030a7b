// One get_event_log call through the command path with 1,000, 10,000 and 100,000
// pulses in the passage log: the dispatcher, the handler, and the reply text the
// window's bridge hands to the page ({"ok":true,"value":[…]}). The log is filled by
// the event recorder's own append, into a temporary folder. Prints the median and the
// slowest of several calls, and the reply's size.
#include "app/command_table.hpp"
#include "main/command_dispatch.hpp"
#include "main/event_recorder.hpp"
#include "main/runtime.hpp"
#include "main/shared.hpp"
#include "../tests/support/recording_responder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace valdrin;

namespace {

void run(std::size_t pulses, const std::filesystem::path& dir) {
  auto shared = std::make_shared<SharedState>(Shared::make_for(dir / std::to_string(pulses) / "bench"));
  {
    std::lock_guard lock(shared->mutex);
    shared->data.rider = "Anna Peeters";
    shared->data.horse = "Bolt van de Kouter";
    shared->data.competition_id = 7;
  }
  static const char* const kNodes[] = {"A", "1", "2", "3"};
  const std::uint64_t first = 1767276187250;  // 2026-01-01 14:03:07.250
  for (std::size_t i = 0; i < pulses; ++i)
    record_pulse(*shared, PulseSeen{first + i * 137, kNodes[i % 4]}, first + i * 137);

  StateRegistry states;
  states.manage(shared);
  Runtime& rt = task_runtime();
  const CommandContext ctx{states, rt};
  const int calls = pulses >= 100000 ? 5 : 21;
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (int i = 0; i < calls; ++i) {
    // Builds the reply text as the bridge does, then keeps it.
    std::string text;
    auto reply = std::make_shared<test::RecordingResponder>([&text](const test::CommandAnswer& a) { text = test::reply_text(a); });
    const auto t0 = std::chrono::steady_clock::now();
    dispatch_command(CommandCall{"get_event_log", std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::object()), reply}, ctx);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    bytes = text.size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("get_event_log pulses=%-7zu median=%8.2f ms  max=%8.2f ms  reply=%6.2f MB  (%d calls)\n", pulses,
              ms[ms.size() / 2], ms.back(), bytes / 1e6, calls);
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "valdrin-bench-log-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;
  for (std::size_t n : {1000, 10000, 100000}) run(n, dir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
