#pragma once
// Sends what GLib, GTK and WebKit log into the application log, each under its own
// log domain as the target.

namespace valdrin::shell {

/// Once per process; later calls change nothing. An error record, after which GLib ends
/// the process, clears the ports' exclusive marks first.
void route_glib_log_to_app_log();

}  // namespace valdrin::shell
