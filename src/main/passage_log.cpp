#include "main/passage_log.hpp"

#include "main/app_log.hpp"
#include "main/log_throttle.hpp"
#include "main/runtime.hpp"
#include "main/command_spec.hpp"
#include "main/json_write.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

bool repeats(const LogEntry& last, const LogEntry& entry) {
  if (const auto* a = std::get_if<PulseRow>(&last)) {
    const auto* b = std::get_if<PulseRow>(&entry);
    return b && a->time_ticks == b->time_ticks && a->node == b->node;
  }
  const auto& a = std::get<Activation>(last);
  const auto* b = std::get_if<Activation>(&entry);
  return b && a.time_ticks == b->time_ticks && a.kind == b->kind;
}

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// One open, one write of the whole line, one close: with O_APPEND a line is never
// interleaved with another writer's bytes, and no handle is kept between entries. A
// line is in the file whole or not at all: what a failed or short write left of it is
// cut off again. Returns the failure's text.
std::optional<std::string> append_line(const std::filesystem::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno_text(errno);
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  std::optional<std::string> error;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno_text(errno) : "nothing written";
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error && done > 0) {
    // Only while the torn bytes are still the file's last ones: never cut another
    // writer's line.
    struct stat now {};
    if (!sized || ::fstat(fd, &now) != 0 || now.st_size != before.st_size + static_cast<off_t>(done) ||
        ::ftruncate(fd, before.st_size) != 0)
      *error += " (a part of the line stays in the file)";
  }
  if (::close(fd) != 0 && !error) error = errno_text(errno);
  return error;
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
  if (!shared.events_json.empty()) shared.events_json.push_back(',');
  shared.events_json += line;
  line.push_back('\n');
  if (auto error = append_line(shared.log_path, line)) {
    // Clients may publish pulses at will: a failing file must not make the log grow as fast.
    static auto* failures = new ThrottledLog(app_log::get("valdrin"), "passage log failures", 5, task_runtime().executor());
    failures->error(fmt::format("❌ passage log line not written to {}: {}", shared.log_path.string(), *error));
  }
  return true;
}

std::optional<std::string> clear_log(Shared& shared) {
  shared.events.clear();  // keeps the reserved room
  std::string().swap(shared.events_json);
  const int fd = ::open(shared.log_path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::error_code(errno, std::system_category()).message();
  ::close(fd);
  return std::nullopt;
}

std::string event_log_json(SharedState& shared) {
  std::string out;
  {
    std::lock_guard lock(shared.mutex);
    out.reserve(shared.data.events_json.size() + 2);
    out.push_back('[');
    out += shared.data.events_json;
  }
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
