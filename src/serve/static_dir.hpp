#pragma once
// The search for the folder the web server serves its pages from: "_up_/dist"
// beside the executable first, then an ordered list of candidates.
#include "main/app_handle.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace valdrin::serve {

inline constexpr std::string_view kNoStaticDir = "Aucun dossier statique trouvé (Resources root ni ../dist)";

/// The desktop shell's project folder within a source tree: the CMake build folder.
/// A program started from inside it also looks at "../dist" and "../public".
inline constexpr std::string_view kShellProjectFolder = "build";

/// What the search reads from its surroundings; the program takes them from the
/// system, tests give their own.
struct StaticSearchInputs {
  /// Resolves relative paths against the resource directory (empty: cannot resolve).
  AppHandle app;
  /// The folder of the running executable, when the system can tell.
  std::optional<std::filesystem::path> exe_dir;
  /// The current working directory, when it can be read.
  std::optional<std::filesystem::path> cwd;
};

/// "Exists": the system reports metadata for the path, following links; a file or a
/// folder. Any error, a denied access included, counts as absent.
bool path_exists(const std::filesystem::path& p);

/// The entries of a folder in the order the listing yields them, or the error that
/// kept it from opening. An entry that fails to read is left out.
std::variant<std::vector<std::filesystem::directory_entry>, std::error_code> list_folder(const std::filesystem::path& dir);

StaticSearchInputs static_search_inputs(const AppHandle& app);

/// The folder to serve (exactly as built, not normalised), or kNoStaticDir. Logs
/// what it checks under "valdrin::serve".
std::variant<std::filesystem::path, std::string> resolve_static_dir(const StaticSearchInputs& in);

inline std::variant<std::filesystem::path, std::string> resolve_static_dir(const AppHandle& app) {
  return resolve_static_dir(static_search_inputs(app));
}

}  // namespace valdrin::serve
