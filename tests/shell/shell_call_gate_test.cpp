/*
 * Checks judge_shell_call against the built permission set. Each verdict depends on whether a
 * grant allows the command for the calling window and context, and on whether this shell offers
 * the command. Refusals name family.command and the window; not_found repeats the full command
 * name. No verdict carries scopes.
 */
#include "shell/shell_call_gate.hpp"
#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include <map>

namespace valdrin::shell {
namespace {

using Kind = ShellCallVerdict::Kind;

// Parses the name and passes ShellCommands::offers for it, so each verdict is judged against what
// this shell actually implements.
ShellCallVerdict judge(const PermissionSet& set, const std::string& cmd, ExecutionContext context, const char* window) {
  const auto name = parse_shell_command(cmd);
  EXPECT_TRUE(name) << cmd;
  return judge_shell_call(set, cmd, *name, context, window, ShellCommands::offers(*name));
}

// Offered but granted to no window, a command is refused. Granted but not offered, or named by no
// grant, it is not found from "main", yet refused from another window. A remote page is refused
// shell.open even in "main".
TEST(ShellCallGate, AnswersEachCallAsTheGrantsAndTheShellsOfferSay) {
  const PermissionSet set = build_permission_set();
  const auto local = ExecutionContext::local, remote = ExecutionContext::remote;
  const struct {
    const char* cmd;
    ExecutionContext context;
    const char* window;
    Kind kind;
    const char* error;
  } cases[] = {
      {"plugin:window|title", local, "main", Kind::run, ""},
      {"plugin:window|is_visible", local, "main", Kind::run, ""},
      {"plugin:shell|open", local, "main", Kind::run, ""},
      // Granted to no window.
      {"plugin:window|center", local, "main", Kind::refused, "window.center not allowed on window main"},
      {"plugin:window|create", local, "main", Kind::refused, "window.create not allowed on window main"},
      {"plugin:window|request_user_attention", local, "main", Kind::refused,
       "window.request_user_attention not allowed on window main"},
      // Granted, but not a command of this shell.
      {"plugin:window|inner_size", local, "main", Kind::not_found, "Command plugin:window|inner_size not found"},
      {"plugin:app|version", local, "main", Kind::not_found, "Command plugin:app|version not found"},
      {"plugin:menu|new", local, "main", Kind::not_found, "Command plugin:menu|new not found"},
      // Named by no grant.
      {"plugin:window|set_title", local, "main", Kind::not_found, "Command plugin:window|set_title not found"},
      {"plugin:fs|read_file", local, "main", Kind::not_found, "Command plugin:fs|read_file not found"},
      // Another window, or a page from outside the application.
      {"plugin:window|title", local, "other", Kind::refused, "window.title not allowed on window other"},
      {"plugin:window|inner_size", local, "other", Kind::refused, "window.inner_size not allowed on window other"},
      {"plugin:shell|open", remote, "main", Kind::refused, "shell.open not allowed on window main"},
  };
  for (const auto& c : cases) {
    const auto v = judge(set, c.cmd, c.context, c.window);
    EXPECT_EQ(v.kind, c.kind) << c.cmd << " from " << c.window;
    EXPECT_EQ(v.error, c.error) << c.cmd << " from " << c.window;
    EXPECT_TRUE(v.scopes.empty()) << c.cmd;
  }
}

// Walks every command of every family in shell_command_families and judges each as a local call
// from "main".
TEST(ShellCallGate, OfTheNinetyGrantedCommandsThreeRunThreeAreRefusedTheRestAreNotFound) {
  const PermissionSet set = build_permission_set();
  std::map<Kind, int> counts;
  for (const auto& f : shell_command_families()) {
    for (const auto command : f.commands) {
      const std::string cmd = "plugin:" + std::string(f.name) + "|" + std::string(command);
      const auto v = judge(set, cmd, ExecutionContext::local, "main");
      ++counts[v.kind];
      if (v.kind == Kind::not_found) {
        EXPECT_EQ(v.error, "Command " + cmd + " not found");
      }
    }
  }
  // 3 + 3 + 84 makes the ninety commands; every not_found verdict must carry the standard "Command
  // ... not found" text.
  EXPECT_EQ(counts, (std::map<Kind, int>{{Kind::run, 3}, {Kind::refused, 3}, {Kind::not_found, 84}}));
}

}  // namespace
}  // namespace valdrin::shell
