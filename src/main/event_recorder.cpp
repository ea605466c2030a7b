/*
 * Turns hub texts into updates of the shared competition state. read_recorder_input sorts each
 * text into an output, a pulse or nothing, and the recorder loop stamps it with the current time
 * and records it. Outputs overwrite the rider, horse and competition context under the shared
 * mutex, absent fields included. Pulses copy that context into a new passage-log row, so each
 * pulse is credited to whichever output was recorded before it.
 */
#include "main/event_recorder.hpp"

#include "main/app_log.hpp"
#include "main/clock.hpp"
#include "main/json_read.hpp"
#include "main/log_throttle.hpp"
#include "main/runtime.hpp"
#include "main/passage_log.hpp"

namespace valdrin {

RecorderInput read_recorder_input(std::string_view hub_text) {
  const auto msg = json_read::parse(hub_text);
  // Unparsable text, any type other than output or pulse, and a missing payload all yield
  // monostate, and the recorder ignores them.
  if (!msg) return {};
  const auto type = json_read::text(json_read::member(*msg, "type"));
  if (type != "output" && type != "pulse") return {};
  const auto* payload = json_read::member(*msg, "payload");
  if (!payload) return {};
  if (*type == "output") {
    return OutputSeen{json_read::u64(json_read::member(*payload, "competitionId")),
                      json_read::text(json_read::member(*payload, "rider")),
                      json_read::text(json_read::member(*payload, "horse")),
                      json_read::text(json_read::member(*payload, "nodeActivated"))};
  }
  return PulseSeen{json_read::u64(json_read::member(*payload, "timeTicks")),
                   json_read::text(json_read::member(*payload, "node")).value_or(std::string())};
}

void record_output(SharedState& shared, const OutputSeen& output, std::uint64_t now_ticks) {
  std::lock_guard lock(shared.mutex);
  auto& s = shared.data;
  s.rider = output.rider;
  s.horse = output.horse;
  s.competition_id = output.competition_id;
  // The Activation takes the competition id just set: competitionId 7 with nodeActivated "A"
  // records A under 7.
  if (output.node_activated) append_log_entry(s, Activation{now_ticks, *output.node_activated, s.competition_id});
}

void record_pulse(SharedState& shared, const PulseSeen& pulse, std::uint64_t now_ticks) {
  PulseRow row;
  // A pulse without timeTicks is stamped with the time it was received.
  row.time_ticks = pulse.time_ticks.value_or(now_ticks);
  row.time = clock_text(row.time_ticks);
  row.node = pulse.node;
  {
    std::lock_guard lock(shared.mutex);
    row.rider = shared.data.rider;
    row.horse = shared.data.horse;
    row.competition_id = shared.data.competition_id;
  }
  std::lock_guard lock(shared.mutex);
  append_log_entry(shared.data, row);
}

namespace {

// A flood of client texts makes the recorder lag again and again.
ThrottledLog& lag_log() {
  static auto* log = new ThrottledLog(app_log::get("valdrin"), "lag warnings", 5, task_runtime().executor());
  return *log;
}

}  // namespace

asio::awaitable<void> run_event_recorder(std::shared_ptr<WsHub> hub, SharedRef shared) {
  // In-process: clients wait for it, and should the program's own texts outrun it,
  // neither theirs nor the program's own pulses and outputs are lost.
  auto receiver = hub->subscribe_in_process(HubKeep::passage_log);
  for (;;) {
    auto r = co_await receiver.receive();
    // A lag counts only dropped texts that were neither a client's nor marked passage_log. The
    // kept texts still arrive after this report.
    if (auto* lag = std::get_if<HubLagged>(&r)) {
      lag_log().warn(fmt::format(
          "⚠️ event recorder fell behind the hub: {} messages missed, none of them a pulse or an output", lag->missed));
      continue;
    }
    // The recorder ends once the hub is closed.
    if (std::holds_alternative<HubClosed>(r)) co_return;
    const auto input = read_recorder_input(*std::get<HubText>(r));
    if (const auto* output = std::get_if<OutputSeen>(&input)) record_output(*shared, *output, now_time_ticks());
    else if (const auto* pulse = std::get_if<PulseSeen>(&input)) record_pulse(*shared, *pulse, now_time_ticks());
  }
}

}  // namespace valdrin
