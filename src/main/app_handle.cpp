#include "main/app_handle.hpp"

#include <cstdlib>

namespace valdrin {

std::optional<std::filesystem::path> AppHandle::app_log_dir(std::string* error) const {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    if (error) *error = "neither XDG_DATA_HOME nor HOME is set";
    return std::nullopt;
  }
  return base / identifier / "logs";
}

AppHandle AppHandle::for_executable(const std::filesystem::path& exe) {
  AppHandle app;
  app.executable = exe;
  app.resource_dir = exe.parent_path();
  return app;
}

}  // namespace valdrin
