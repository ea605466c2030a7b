/*
 * Decides how a page's call of one of the shell's own commands is answered, from the permission
 * set's decision for this window and whether this shell offers the command.
 */
#include "shell/shell_call_gate.hpp"

namespace valdrin::shell {

ShellCallVerdict judge_shell_call(const PermissionSet& permissions, std::string_view cmd,
                                  const ShellCommandName& name, ExecutionContext context,
                                  std::string_view window_label, bool offered) {
  // The web view of a window carries the window's label.
  auto decision = permissions.check(name.family, name.command, context, window_label, window_label);
  // A refusal needs some grant that names the command; otherwise the page cannot tell a denied
  // command from a missing one.
  if (!decision.allowed && permissions.knows(name.family, name.command))
    return {ShellCallVerdict::Kind::refused,
            name.family + "." + name.command + " not allowed on window " + std::string(window_label), {}};
  if (decision.allowed && offered) return {ShellCallVerdict::Kind::run, {}, std::move(decision.scopes)};
  return {ShellCallVerdict::Kind::not_found, "Command " + std::string(cmd) + " not found", {}};
}

}  // namespace valdrin::shell
