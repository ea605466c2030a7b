/*
 * Formats error codes in a fixed debug shape and routes server diagnostics to the shared
 * application log, with connection errors rate-limited per distinct text.
 */
#include "ws/error_text.hpp"

#include "main/app_log.hpp"
#include "main/log_throttle.hpp"
#include "main/runtime.hpp"

#include <boost/system/system_category.hpp>
#include <boost/system/generic_category.hpp>

namespace valdrin::ws {

std::string error_debug_text(const boost::system::error_code& ec) {
  // Both the system and the generic categories count as operating-system errors and get the "Os"
  // prefix.
  const bool os = ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category();
  std::string out = os ? "Os { code: " : "Error { code: ";
  out += std::to_string(ec.value());
  out += ", kind: ";
  out += ec.category().name();
  out += ", message: \"";
  out += ec.message();
  out += "\" }";
  return out;
}

spdlog::logger& server_log() {
  static auto logger = app_log::get("valdrin::ws");
  return *logger;
}

void log_connection_error(const boost::system::error_code& ec) {
  // Never destroyed: connections may still report while the process ends.
  static auto* log = new ThrottledLog(app_log::get("valdrin::ws"), "connection errors", 5, task_runtime().executor());
  const std::string text = error_debug_text(ec);
  // The text doubles as the throttle's key, so each distinct error is limited separately.
  log->error("server connection error: " + text, text);
}

}  // namespace valdrin::ws
