#include "main/command_table.hpp"

#include "main/desktop_commands.hpp"
#include "main/push_output.hpp"

#include <array>

namespace valdrin {

std::span<const CommandSpec> command_table() {
  static const std::array table{
      CommandSpec{"push_output", push_output_command, nullptr},
      CommandSpec{"open_in_browser", open_in_browser_command, nullptr},
      CommandSpec{"open_logs_dir", open_logs_dir_command, nullptr},
  };
  return table;
}

}  // namespace valdrin
