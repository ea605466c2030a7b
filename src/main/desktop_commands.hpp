#pragma once
// Commands that hand a URL or a folder to the desktop's default handler.
#include "main/app_handle.hpp"
#include "main/command_args.hpp"
#include "main/state_registry.hpp"

#include <nlohmann/json.hpp>

namespace valdrin {

/// Opens the URL, unchanged and unchecked; throws CommandError "Failed to open URL: ...".
void open_in_browser(const std::string& url);

/// Opens the per-user application log folder (not created first); throws CommandError
/// "app_log_dir error: ..." or "open_logs_dir failed: ...".
void open_logs_dir(const AppHandle& app);

nlohmann::json open_in_browser_command(const ArgReader& args, StateRegistry& states);
nlohmann::json open_logs_dir_command(const ArgReader& args, StateRegistry& states);

}  // namespace valdrin
