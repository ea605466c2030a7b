#pragma once
// The application log file, fichierlog.txt.log in the log folder (log_folder.hpp). Records
// made before install() are dropped; nothing ever goes to the console.
#include <spdlog/logger.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace valdrin::app_log {

constexpr std::uintmax_t kMaxSize = 40'000;
/// The file's name in the log folder.
constexpr const char* kFileName = "fichierlog.txt.log";

/// Logger for a target such as "valdrin" or "valdrin::serve"; made on first use and
/// writing to the file once install() has run. Safe from any thread.
std::shared_ptr<spdlog::logger> get(const std::string& target);

inline spdlog::logger& main() { static auto l = get("valdrin"); return *l; }
inline spdlog::logger& serve() { static auto l = get("valdrin::serve"); return *l; }

/// Starts the file: creates the folder, deletes a file larger than kMaxSize, opens
/// <folder>/fichierlog.txt.log for appending. Throws std::runtime_error on failure.
void install(const std::filesystem::path& logs_dir);

/// Appends to the file that another process of the program (the core, for the window's
/// own process) started with install(): the size rule was applied there, once a run.
void join(const std::filesystem::path& logs_dir);

/// Writes the record at once when the file has started; before that, keeps it and
/// install() writes it first. For the failures of the tasks that start before the
/// file does (a hub port that cannot be bound), which would otherwise be lost.
void log_or_keep(const std::string& target, spdlog::level::level_enum level, std::string message);

/// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC; control characters in the
/// message are written as \n, \r, \t or \xHH, the C1 controls (NEL among them) and the
/// line and paragraph separators as \u0085, \u2028..., so every record is one line.
std::unique_ptr<spdlog::formatter> make_formatter();

/// Test use: drops the file sink so that a later install() starts afresh.
void uninstall();

}  // namespace valdrin::app_log
