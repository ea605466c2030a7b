#pragma once
// What the desktop shell knows about the running application: its identity and the
// folders that its path resolution gives to commands.
#include <filesystem>
#include <optional>
#include <string>

namespace valdrin {

struct AppHandle {
  std::string identifier = "com.valdrin.app";
  /// The executable's full path as recorded at start-up.
  std::filesystem::path executable;
  /// The shell's resource directory: the executable's folder; for a program installed
  /// as "<prefix>/bin/valdrin", "<prefix>/share/valdrin", where packages keep data.
  std::filesystem::path resource_dir;

  /// Resolves a relative path against the resource directory.
  std::filesystem::path resolve_resource(const std::filesystem::path& rel) const {
    return rel.empty() ? resource_dir : resource_dir / rel;
  }

  /// The per-user application data folder: $XDG_DATA_HOME (default ~/.local/share) /
  /// identifier. nullopt with a reason when no base folder can be found.
  std::optional<std::filesystem::path> app_data_dir(std::string* error = nullptr) const;
  /// The per-user cache folder: $XDG_CACHE_HOME (default ~/.cache) / identifier.
  std::optional<std::filesystem::path> app_cache_dir(std::string* error = nullptr) const;
  /// The per-user application log folder: app_data_dir() / "logs".
  std::optional<std::filesystem::path> app_log_dir(std::string* error = nullptr) const;

  static AppHandle for_executable(const std::filesystem::path& exe);
};

}  // namespace valdrin
