#pragma once
// Shared: the one record of mutable state that the commands and the long-lived tasks
// have in common. Every field is read and written only under SharedState::mutex.
#include "main/log_entry.hpp"
#include "main/runtime.hpp"
#include "platform/append_file.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace valdrin {

/// String hash with per-map random keys, so that nothing comes to rely on map order.
struct SeededHash {
  SeededHash();
  std::size_t operator()(const std::string& s) const noexcept;
  std::uint64_t seed;
};

template <typename V>
using SeededMap = std::unordered_map<std::string, V, SeededHash>;

struct Shared {
  static constexpr std::size_t kReservedEvents = 2048;

  /// Builds the state with log_path = <log folder>/event_log.jsonl: the executable's
  /// "logs" folder, or the user's state folder when that cannot be written
  /// (choose_log_folder); beside the temporary folder when the executable's path
  /// cannot be read.
  static Shared make();
  /// Same, with an explicit executable path (empty: unreadable).
  static Shared make_for(const std::filesystem::path& exe_path);
  /// With the log folder already chosen.
  static Shared in_log_folder(const std::filesystem::path& folder);

  std::optional<std::uint64_t> competition_id;
  std::vector<LogEntry> events;
  /// The JSON forms of `events`, joined by commas, kept beside them by the passage log:
  /// its readers copy one text instead of writing every entry again on each call.
  std::string events_json;
  std::filesystem::path log_path;
  /// The file at log_path, held open by the passage log.
  platform::AppendFile log_file;
  std::optional<std::string> rider;
  std::optional<std::string> horse;
  SeededMap<std::string> mapping;
  SeededMap<std::uint8_t> battery_levels;
  SeededMap<std::uint64_t> battery_times;
  std::array<std::uint32_t, 6> node_counters{};
  std::optional<TaskHandle> ticker_task;
  std::optional<TaskHandle> reader_task;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  bool running = false;
  /// The port name the running connector opened; empty while none has.
  std::string connector_port;

  /// Adds one to the counter of node 1..5 and returns the new count; other nodes
  /// change nothing and give nullopt.
  std::optional<std::uint32_t> count_pulse(unsigned node);
};

/// Shared behind its one mutex. A std::mutex records no failure: an exception thrown
/// while it is held just releases it.
struct SharedState {
  explicit SharedState(Shared s) : data(std::move(s)) {}
  std::mutex mutex;
  Shared data;
};

using SharedRef = std::shared_ptr<SharedState>;

/// The executable's full path, or empty when it cannot be read.
std::filesystem::path executable_path();

}  // namespace valdrin
