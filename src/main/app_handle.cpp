/*
 * Resolves the application's folders. The data and cache folders are XDG base folders with the
 * identifier appended, and the log folder sits under the data folder. The resource folder is
 * derived from where the executable lives.
 */
#include "main/app_handle.hpp"

#include "main/xdg_base.hpp"

namespace valdrin {

std::optional<std::filesystem::path> AppHandle::app_data_dir(std::string* error) const {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share", error);
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> AppHandle::app_cache_dir(std::string* error) const {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache", error);
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> AppHandle::app_log_dir(std::string* error) const {
  // error is passed on, so a missing base folder reports its reason here as well.
  auto data = app_data_dir(error);
  if (!data) return std::nullopt;
  return *data / "logs";
}

AppHandle AppHandle::for_executable(const std::filesystem::path& exe) {
  AppHandle app;
  app.executable = exe;
  const auto folder = exe.parent_path();
  // For /usr/bin/valdrin the folder is bin, giving /usr/share/valdrin; a folder with any other
  // name is used as it is.
  app.resource_dir = folder.filename() == "bin" ? folder.parent_path() / "share" / "valdrin" : folder;
  return app;
}

}  // namespace valdrin
