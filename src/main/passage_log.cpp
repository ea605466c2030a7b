/*
 * Keeps the passage log in two in-memory forms under the Shared lock: the list of entries, and the
 * JSON array body built as entries arrive. Each accepted entry is also appended to the log file as
 * one line. append_log_entry drops an entry that repeats the last one, then stores it, extends the
 * cached text and writes the file. clear_log empties both forms and truncates the file. The
 * commands take SharedState's mutex themselves, and get_event_log_command returns the cached text,
 * so nothing is serialised again per request.
 */
#include "main/passage_log.hpp"

#include "main/app_log.hpp"
#include "main/log_throttle.hpp"
#include "main/runtime.hpp"
#include "main/command_spec.hpp"
#include "main/json_write.hpp"

namespace valdrin {

namespace {

using nlohmann::ordered_json;

template <typename T>
ordered_json optional_json(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json payload_json(const PulseRow& e) {
  ordered_json p;
  p["timeTicks"] = e.time_ticks;
  p["time"] = e.time;
  p["node"] = e.node;
  p["rider"] = optional_json(e.rider);
  p["horse"] = optional_json(e.horse);
  p["competitionId"] = optional_json(e.competition_id);
  return p;
}

ordered_json payload_json(const Activation& e) {
  ordered_json p;
  p["timeTicks"] = e.time_ticks;
  p["kind"] = e.kind;
  p["competitionId"] = optional_json(e.competition_id);
  return p;
}

constexpr const char* variant_name(const PulseRow&) { return "PulseRow"; }
constexpr const char* variant_name(const Activation&) { return "Activation"; }

// Only time_ticks and node (or kind) are compared: a PulseRow at tick 500 on node A repeats the
// last one at 500 on A even with another rider, and an entry of the other variant never repeats.
bool repeats(const LogEntry& last, const LogEntry& entry) {
  if (const auto* a = std::get_if<PulseRow>(&last)) {
    const auto* b = std::get_if<PulseRow>(&entry);
    return b && a->time_ticks == b->time_ticks && a->node == b->node;
  }
  const auto& a = std::get<Activation>(last);
  const auto* b = std::get_if<Activation>(&entry);
  return b && a.time_ticks == b->time_ticks && a.kind == b->kind;
}

}  // namespace

std::string log_entry_json(const LogEntry& entry) {
  return std::visit(
      [](const auto& e) {
        ordered_json line;
        line["type"] = variant_name(e);
        line["payload"] = payload_json(e);
        return to_json_text(line);
      },
      entry);
}

bool append_log_entry(Shared& shared, const LogEntry& entry) {
  if (!shared.events.empty() && repeats(shared.events.back(), entry)) return false;
  shared.events.push_back(entry);
  std::string line = log_entry_json(entry);
  // events_json holds the entries separated by commas, without brackets, so event_log_json only
  // wraps it in [ and ].
  if (!shared.events_json.empty()) shared.events_json.push_back(',');
  shared.events_json += line;
  line.push_back('\n');
  if (auto error = shared.log_file.append(shared.log_path, line)) {
    // Clients may publish pulses at will: a failing file must not make the log grow as fast.
    static auto* failures = new ThrottledLog(app_log::get("valdrin"), "passage log failures", 5, task_runtime().executor());
    failures->error(fmt::format("❌ passage log line not written to {}: {}", shared.log_path.string(), *error));
  }
  return true;
}

std::optional<std::string> clear_log(Shared& shared) {
  shared.events.clear();  // keeps the reserved room
  // Swapping with an empty string gives back its buffer, which clear() would keep.
  std::string().swap(shared.events_json);
  return shared.log_file.truncate(shared.log_path);
}

std::string event_log_json(SharedState& shared) {
  std::string out;
  {
    std::lock_guard lock(shared.mutex);
    out.reserve(shared.data.events_json.size() + 2);
    out.push_back('[');
    out += shared.data.events_json;
  }
  // The closing bracket is added after the lock is released; the reserve already counted it.
  out.push_back(']');
  return out;
}

JsonText get_event_log_command(const ArgReader&, StateRegistry& states) {
  return JsonText{event_log_json(*states.get<SharedState>())};
}

nlohmann::json clear_event_log_command(const ArgReader&, StateRegistry& states) {
  auto shared = states.get<SharedState>();
  std::optional<std::string> error;
  {
    std::lock_guard lock(shared->mutex);
    error = clear_log(shared->data);
  }
  if (error) throw CommandError(*error);
  return nullptr;
}

}  // namespace valdrin
