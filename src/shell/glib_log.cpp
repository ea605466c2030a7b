#include "shell/glib_log.hpp"

#include "config/asset_table.hpp"
#include "main/app_log.hpp"
#include "platform/port_marks.hpp"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace valdrin::shell {

namespace {

GLogWriterOutput write_to_app_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  const char* domain = nullptr;
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      const auto* text = static_cast<const char*>(fields[i].value);
      message = fields[i].length < 0 ? std::string_view(text) : std::string_view(text, fields[i].length);
    }
  }
  spdlog::level::level_enum to;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    to = spdlog::level::err;
  else if (level & G_LOG_LEVEL_WARNING)
    to = spdlog::level::warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
    to = spdlog::level::info;
  else
    to = spdlog::level::debug;
  app_log::get(domain && *domain ? domain : "GLib")->log(to, "{}", message);
  if (level & G_LOG_LEVEL_ERROR) {
    // An error record is always fatal: GLib ends the process as soon as this returns
    // (WebKitGTK ends the window's process so when a web process dies before it has told
    // its process id). No port this process holds may keep our exclusive mark.
    platform::clear_port_marks();
    app_log::get(kAssetLogTarget)->error("the process ends on this fatal error; the ports' exclusive marks are cleared");
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log_to_app_log() {
  // GLib takes one writer for the life of the process: a second call would be fatal.
  static std::once_flag routed;
  std::call_once(routed, [] { g_log_set_writer_func(write_to_app_log, nullptr, nullptr); });
}

}  // namespace valdrin::shell
