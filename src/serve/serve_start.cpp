/*
 * Returns the port of a running web server. The stored port is reused while it answers and belongs
 * to this process. Otherwise the static folder is found, its assets are logged, and a server is
 * started on the fixed address until that has failed once, then on loopback with a system-chosen
 * port. ServeState's mutex is held only to read, clear or write running_port, never across the
 * folder search or a bind.
 */
#include "serve/serve_start.hpp"

#include "main/app_log.hpp"
#include "main/unicode_text.hpp"
#include "platform/own_listener.hpp"
#include "serve/port_probe.hpp"
#include "serve/static_dir.hpp"

namespace valdrin::serve {

namespace fs = std::filesystem;

namespace {

// Names are made valid UTF-8 before they reach the log.
std::string entry_name(const fs::directory_entry& e) { return unicode::to_valid_utf8(e.path().filename().string()); }

// Log lines only: what the chosen folder holds, to tell from the log why pages fail.
void log_assets_check(const fs::path& base) {
  auto& log = app_log::serve();
  log.info("📁 Base directory résolu: {}", base.string());
  const fs::path assets = base / "assets";
  log.info("🔍 Vérification assets dans: {}", assets.string());
  if (path_exists(assets)) {
    log.info("✅ Dossier assets trouvé");
    const auto listing = list_folder(assets);
    if (const auto* ec = std::get_if<std::error_code>(&listing)) {
      log.error("❌ Erreur lecture assets: {}", ec->message());
      return;
    }
    log.info("📋 Contenu du dossier assets/:");
    for (const auto& entry : std::get<0>(listing)) log.info("  📄 {}", entry_name(entry));
    return;
  }
  log.error("❌ Dossier assets manquant dans: {}", base.string());
  const auto listing = list_folder(base);
  if (const auto* ec = std::get_if<std::error_code>(&listing)) {
    log.error("❌ Erreur lecture base_dir: {}", ec->message());
    return;
  }
  log.info("📋 Contenu de base_dir:");
  for (const auto& entry : std::get<0>(listing)) {
    std::error_code ec;
    // The error_code overload keeps a failed check from throwing; such an entry is printed without
    // the slash.
    log.info("  📁 {}{}", entry_name(entry), fs::is_directory(entry.path(), ec) ? "/" : "");
  }
}

void store_port(ServeState& state, std::uint16_t port) {
  std::lock_guard lock(state.mutex);
  state.running_port = port;
}

}  // namespace

StartResult serve_start(ServeState& state, const FindStaticDir& find_static_dir, const FixedAddress& fixed_address,
                        const HttpServerOptions& options) {
  {
    std::lock_guard lock(state.mutex);
    if (state.running_port) {
      // Something answering there is not enough: once our server is gone, another
      // program may have taken the port, and the pages must not be sent to it.
      if (is_port_alive(*state.running_port) && platform::is_own_listening_port(*state.running_port))
        return *state.running_port;
      // Cleared when the port is silent or held by another process, so that port is not returned
      // again and a new server is started below.
      state.running_port.reset();
    }
  }

  auto found = find_static_dir();
  if (auto* error = std::get_if<std::string>(&found)) return *error;
  const fs::path base = std::get<fs::path>(std::move(found));
  log_assets_check(base);

  // An atomic, read without the mutex; once true, every later call skips the fixed address.
  if (!state.fixed_port_failed.load()) {
    auto fixed = start_http_server(base, fixed_address.host, fixed_address.port, options);
    if (auto* port = std::get_if<std::uint16_t>(&fixed)) {
      store_port(state, *port);
      app_log::serve().info("✅ http://{}:{} (fixe)", fixed_address.host, *port);
      return *port;
    }
    app_log::serve().warn("⚠️ {} — fallback sur port aléatoire", std::get<std::string>(fixed));
    state.fixed_port_failed.store(true);
  }

  // A result that is an error text is returned as it is; only a bound port is stored.
  auto fallback = start_http_server(base, kFallbackHost, 0, options);
  if (auto* port = std::get_if<std::uint16_t>(&fallback)) {
    store_port(state, *port);
    app_log::serve().info("✅ http://127.0.0.1:{} (aléatoire)", *port);
  }
  return fallback;
}

asio::awaitable<nlohmann::json> serve_start_command(const ArgReader&, StateRegistry& states) {
  auto app = states.get<AppHandle>();
  auto state = states.get<ServeState>();
  // Nothing here suspends: the search, the bind and the readiness wait run within
  // this one turn of the task.
  auto result = serve_start(*state, [&] { return resolve_static_dir(*app); });
  // An error becomes a CommandError; a port is returned as a JSON number.
  if (auto* error = std::get_if<std::string>(&result)) throw CommandError(*error);
  co_return std::get<std::uint16_t>(result);
}

}  // namespace valdrin::serve
