#pragma once
// The grant check of the shell's own commands, apart from the web view: a page's call
// of "plugin:<family>|<command>" is run, refused, or not found.
#include "config/permissions.hpp"
#include "shell/bridge_message.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace valdrin::shell {

struct ShellCallVerdict {
  enum class Kind { run, refused, not_found };
  Kind kind = Kind::not_found;
  std::string error;                // refused, not_found: the page's answer
  std::vector<std::string> scopes;  // run: the scopes of the grants that allowed it
};

/// A command that some grant names but none allows from this window is refused with
/// "<family>.<command> not allowed on window <label>". An allowed command runs when this
/// shell offers it; any other call (no grant names it, or granted but not offered here)
/// is answered "Command <cmd> not found", as for a name that matches no command.
ShellCallVerdict judge_shell_call(const PermissionSet& permissions, std::string_view cmd,
                                  const ShellCommandName& name, ExecutionContext context,
                                  std::string_view window_label, bool offered);

}  // namespace valdrin::shell
