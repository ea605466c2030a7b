#include "main/log_folder.hpp"

#include "main/app_log.hpp"
#include "main/xdg_base.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace valdrin {

namespace {

int effective_access(const std::filesystem::path& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

struct Refusal {
  std::filesystem::path what;
  std::string reason;
};

// Creates the folder when it is missing; nothing when this process may then write in it
// and append to each log file already there, else what it may not write and why. A
// file not there yet is made by this process, so the folder's answer covers it.
std::optional<Refusal> why_unwritable(const std::filesystem::path& folder, const AccessCheck& may) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Refusal{folder, ec.message()};
  if (const int e = may(folder, W_OK | X_OK)) return Refusal{folder, std::strerror(e)};
  for (const char* name : {app_log::kFileName, kPassageLogName}) {
    const auto file = folder / name;
    if (!std::filesystem::exists(file, ec)) continue;
    if (const int e = may(file, W_OK)) return Refusal{file, std::strerror(e)};
  }
  return std::nullopt;
}

}  // namespace

std::string LogFolder::describe() const {
  std::string text = "📁 log folder: " + path.string();
  if (!passed_over.empty()) text += " (" + unwritable.string() + " cannot be written: " + reason + ")";
  return text;
}

LogFolder choose_log_folder(const std::filesystem::path& exe_folder, const AccessCheck& may) {
  LogFolder chosen{exe_folder / "logs", {}, {}, {}};
  auto refusal = why_unwritable(chosen.path, may ? may : AccessCheck(effective_access));
  if (!refusal) return chosen;
  auto state = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!state) return chosen;
  chosen.passed_over = std::move(chosen.path);
  chosen.unwritable = std::move(refusal->what);
  chosen.reason = std::move(refusal->reason);
  chosen.path = *state / "valdrin";
  // What a failure here means, the logging facility says when it opens its file.
  std::error_code ignored;
  std::filesystem::create_directories(chosen.path, ignored);
  return chosen;
}

}  // namespace valdrin
