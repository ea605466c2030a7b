/*
 * Builds the command table once, as a function-local static, and returns a view over it on every
 * call.
 */
#include "main/command_table.hpp"

#include "main/push_output.hpp"
#include "serve/serve_start.hpp"

#include <array>

namespace valdrin {

std::span<const CommandSpec> command_table() {
  static const std::array table{
      CommandSpec{"push_output", push_output_command, nullptr},
      CommandSpec{"serve_start", nullptr, serve::serve_start_command},
  };
  return table;
}

}  // namespace valdrin
