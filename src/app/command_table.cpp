#include "app/command_table.hpp"

#include "device/device_commands.hpp"
#include "main/desktop_commands.hpp"
#include "main/line_mapping.hpp"
#include "main/passage_log.hpp"
#include "main/push_output.hpp"
#include "serve/serve_start.hpp"

#include <array>

namespace valdrin {

std::span<const CommandSpec> command_table() {
  static const std::array table{
      CommandSpec{"set_mapping", set_mapping_command, nullptr},
      CommandSpec{"get_mapping", get_mapping_command, nullptr},
      CommandSpec{.name = "get_event_log", .sync_text = get_event_log_command},
      CommandSpec{"clear_event_log", clear_event_log_command, nullptr},
      CommandSpec{"push_output", push_output_command, nullptr},
      CommandSpec{"start_connector", nullptr, device::start_connector_command},
      CommandSpec{"stop_connector", device::stop_connector_command, nullptr},
      CommandSpec{"connector_status", device::connector_status_command, nullptr},
      CommandSpec{"list_serial_ports", nullptr, nullptr, device::list_serial_ports_command},
      CommandSpec{"serial_write_bytes", device::serial_write_bytes_command, nullptr},
      CommandSpec{"serial_set_signal", device::serial_set_signal_command, nullptr},
      CommandSpec{"panel_write_frames", nullptr, nullptr, device::panel_write_frames_command},
      CommandSpec{"open_in_browser", open_in_browser_command, nullptr},
      CommandSpec{"open_logs_dir", open_logs_dir_command, nullptr},
      CommandSpec{"serve_start", nullptr, serve::serve_start_command},
  };
  return table;
}

bool dispatch_command(CommandCall call, const CommandContext& ctx) {
  return dispatch_command(std::move(call), ctx, command_table());
}

}  // namespace valdrin
