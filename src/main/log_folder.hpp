#pragma once
// Where the application log and the passage log are written: the "logs" folder beside
// the executable when its user can write there (the build tree, a self-contained
// folder), else the user's state folder, $XDG_STATE_HOME/valdrin (by default
// ~/.local/state/valdrin), as for a program installed in a folder that root owns. A log
// file in it that the user cannot write (another user's, left by a run with sudo) counts
// as the folder: both logs stay together.
#include <filesystem>
#include <functional>
#include <string>

namespace valdrin {

/// The passage log's file in the log folder.
inline constexpr const char* kPassageLogName = "event_log.jsonl";

struct LogFolder {
  std::filesystem::path path;
  /// The folder beside the executable when it was passed over, what in it cannot be
  /// written (the folder itself or one of the log files) and why; empty when `path` is
  /// that folder.
  std::filesystem::path passed_over;
  std::filesystem::path unwritable;
  std::string reason;

  /// The log file's first line of a run: the folder in use, and why when it is not the
  /// one beside the executable.
  std::string describe() const;
};

/// Whether this process may access path in mode (W_OK, X_OK): 0, or the errno of the
/// refusal. By default the system's answer for the effective user.
using AccessCheck = std::function<int(const std::filesystem::path& path, int mode)>;

/// Chooses the log folder of an executable that lies in `exe_folder`, creating it.
/// Where no state folder can be named either (neither XDG_STATE_HOME nor HOME is set),
/// the folder beside the executable stays, and the logging facility reports its failure.
LogFolder choose_log_folder(const std::filesystem::path& exe_folder, const AccessCheck& may = {});

}  // namespace valdrin
