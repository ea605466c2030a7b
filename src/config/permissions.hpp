#pragma once
// The permission set: which of the shell's own commands a page may call, from which
// window or web view. The program's own commands are not in it: they need no grant.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdrin {

/// Where the calling page came from: local means loaded from the asset table.
enum class ExecutionContext { local, remote };

struct Grant {
  std::string family;   // "window"
  std::string command;  // "title"
  ExecutionContext context = ExecutionContext::local;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
  std::optional<int> scope;           // key into PermissionSet::scopes
};

struct GrantDecision {
  bool allowed = false;
  /// The scopes (JSON texts) of the grants that allowed the call.
  std::vector<std::string> scopes;
};

struct PermissionSet {
  std::vector<Grant> grants;
  std::vector<std::pair<int, std::string>> scopes;  // scope id -> JSON text

  /// True when some grant names this command, whatever it allows.
  bool knows(std::string_view family, std::string_view command) const;

  /// Allowed when a grant of the command has a matching context and a window pattern
  /// that matches the window label or a web-view pattern that matches the web-view
  /// label. A grant without patterns matches nothing.
  GrantDecision check(std::string_view family, std::string_view command, ExecutionContext context,
                      std::string_view window, std::string_view webview) const;
};

/// One family of the shell's own commands, as the pages address them:
/// "plugin:<name>|<command>".
struct ShellFamily {
  std::string_view name;
  std::vector<std::string_view> commands;
};

/// Every command of the shell that the permission set names: 90 in ten families. The
/// shell runs only some of them; a granted one it does not run is "not found".
const std::vector<ShellFamily>& shell_command_families();

/// A "main" grant for each command of shell_command_families(), except the window's
/// center, create and request_user_attention, granted to no window; a second grant of
/// "open" with no window and scope 1; scope 1.
PermissionSet build_permission_set();

}  // namespace valdrin
