#include "main/command_table.hpp"

#include "main/line_mapping.hpp"
#include "main/passage_log.hpp"
#include "main/push_output.hpp"

#include <array>

namespace valdrin {

std::span<const CommandSpec> command_table() {
  static const std::array table{
      CommandSpec{"set_mapping", set_mapping_command, nullptr},
      CommandSpec{"get_mapping", get_mapping_command, nullptr},
      CommandSpec{"get_event_log", get_event_log_command, nullptr},
      CommandSpec{"clear_event_log", clear_event_log_command, nullptr},
      CommandSpec{"push_output", push_output_command, nullptr},
  };
  return table;
}

}  // namespace valdrin
