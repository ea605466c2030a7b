/*
 * Hands a URL or the application log folder to the platform's default handler and turns each
 * failure it reports into a CommandError, whose text becomes the caller's answer. The two command
 * wrappers read their input and answer with JSON null.
 */
#include "main/desktop_commands.hpp"

#include "main/app_log.hpp"
#include "main/command_spec.hpp"
#include "platform/opener.hpp"

namespace valdrin {

void open_in_browser(const std::string& url) {
  auto& log = app_log::main();
  log.info("🔗 Tentative ouverture URL: {}", url);
  // The opener returns an error text on failure and nothing on success.
  if (auto error = platform::open_with_default_handler(url)) {
    log.error("❌ Échec ouverture URL {}: {}", url, *error);
    throw CommandError("Failed to open URL: " + *error);
  }
  log.info("✅ URL ouverte avec succès: {}", url);
}

void open_logs_dir(const AppHandle& app) {
  std::string error;
  // An empty result means failure, with the reason left in error.
  const auto dir = app.app_log_dir(&error);
  if (!dir) throw CommandError("app_log_dir error: " + error);
  app_log::main().info("open_logs_dir → {}", dir->string());
  if (auto failed = platform::open_with_default_handler(dir->string()))
    throw CommandError("open_logs_dir failed: " + *failed);
}

nlohmann::json open_in_browser_command(const ArgReader& args, StateRegistry&) {
  open_in_browser(args.text("url"));
  return nullptr;
}

nlohmann::json open_logs_dir_command(const ArgReader&, StateRegistry& states) {
  open_logs_dir(*states.get<AppHandle>());
  return nullptr;
}

}  // namespace valdrin
