#include "main/log_folder.hpp"

#include "main/xdg_base.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace valdrin {

namespace {

int effective_access(const std::filesystem::path& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

// Creates the folder when it is missing; empty when this process may then write in it,
// else the reason it may not.
std::string why_unwritable(const std::filesystem::path& folder, const AccessCheck& may) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.message();
  if (const int e = may(folder, W_OK | X_OK)) return std::strerror(e);
  return {};
}

}  // namespace

std::string LogFolder::describe() const {
  std::string text = "📁 log folder: " + path.string();
  if (!passed_over.empty()) text += " (" + passed_over.string() + " cannot be written: " + reason + ")";
  return text;
}

LogFolder choose_log_folder(const std::filesystem::path& exe_folder, const AccessCheck& may) {
  LogFolder chosen{exe_folder / "logs", {}, {}};
  std::string reason = why_unwritable(chosen.path, may ? may : AccessCheck(effective_access));
  if (reason.empty()) return chosen;
  auto state = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!state) return chosen;
  chosen.passed_over = std::move(chosen.path);
  chosen.reason = std::move(reason);
  chosen.path = *state / "valdrin";
  // What a failure here means, the logging facility says when it opens its file.
  std::error_code ignored;
  std::filesystem::create_directories(chosen.path, ignored);
  return chosen;
}

}  // namespace valdrin
