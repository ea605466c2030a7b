/*
 * Maps each command name to its handler, and gives the two-argument dispatch_command that start-up
 * installs. That overload looks every call up in this one table.
 */
#include "app/command_table.hpp"

#include "device/device_commands.hpp"
#include "main/desktop_commands.hpp"
#include "main/line_mapping.hpp"
#include "main/passage_log.hpp"
#include "main/push_output.hpp"
#include "serve/serve_start.hpp"

#include <array>

namespace valdrin {

// The table is a function-local static, so it is built once on the first call. The returned span
// points at storage that lasts until the program ends, and every call sees the same entries.
std::span<const CommandSpec> command_table() {
  // Each entry pairs a name with one of four wrapper kinds, which tells dispatch how the handler
  // is run.
  static const std::array table{
      CommandSpec{"set_mapping", SyncCommand{set_mapping_command}},
      CommandSpec{"get_mapping", SyncCommand{get_mapping_command}},
      CommandSpec{"get_event_log", SyncTextCommand{get_event_log_command}},
      CommandSpec{"clear_event_log", SyncCommand{clear_event_log_command}},
      CommandSpec{"push_output", SyncCommand{push_output_command}},
      CommandSpec{"start_connector", AsyncCommand{device::start_connector_command}},
      CommandSpec{"stop_connector", SyncCommand{device::stop_connector_command}},
      CommandSpec{"connector_status", SyncCommand{device::connector_status_command}},
      CommandSpec{"list_serial_ports", DeferredCommand{device::list_serial_ports_command}},
      CommandSpec{"serial_write_bytes", SyncCommand{device::serial_write_bytes_command}},
      CommandSpec{"serial_set_signal", SyncCommand{device::serial_set_signal_command}},
      CommandSpec{"panel_write_frames", DeferredCommand{device::panel_write_frames_command}},
      CommandSpec{"open_in_browser", SyncCommand{open_in_browser_command}},
      CommandSpec{"open_logs_dir", SyncCommand{open_logs_dir_command}},
      CommandSpec{"serve_start", AsyncCommand{serve::serve_start_command}},
  };
  return table;
}

bool dispatch_command(CommandCall call, const CommandContext& ctx) {
  // Passes the call on with the program's table and returns the three-argument form's result
  // unchanged.
  return dispatch_command(std::move(call), ctx, command_table());
}

}  // namespace valdrin
