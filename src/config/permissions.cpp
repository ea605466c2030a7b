/*
 * Builds the fixed permission set for the shell's own commands and decides whether a call may run.
 * build_permission_set walks shell_command_families and adds one local grant per command,
 * restricted to the window pattern "main" except for three window commands left with no pattern,
 * then a scoped grant for shell open. check scans every grant, so several matching grants can each
 * add their scope text to one decision. knows only reports whether a family and command appear at
 * all.
 */
#include "config/permissions.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace valdrin {

namespace {

// Labels are matched with fnmatch and no flags, so "*" and "?" also match "/"; an empty pattern
// list matches nothing.
bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
  const std::string text(label);
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return fnmatch(p.c_str(), text.c_str(), 0) == 0; });
}

// The validator is a regular expression inside a JSON text: its backslashes doubled.
constexpr const char* kOpenScope =
    R"({"cmd":"open","args":[{"validator":"^https?://(?:127\\.0\\.0\\.1|localhost):\\d+.*$"}]})";

}  // namespace

bool PermissionSet::knows(std::string_view family, std::string_view command) const {
  return std::any_of(grants.begin(), grants.end(),
                     [&](const Grant& g) { return g.family == family && g.command == command; });
}

GrantDecision PermissionSet::check(std::string_view family, std::string_view command, ExecutionContext context,
                                   std::string_view window, std::string_view webview) const {
  GrantDecision decision;
  for (const auto& g : grants) {
    if (g.family != family || g.command != command || g.context != context) continue;
    // A grant passes when either its window patterns or its web-view patterns match the label; a
    // grant whose two lists are both empty never passes.
    if (!matches_any(g.windows, window) && !matches_any(g.webviews, webview)) continue;
    decision.allowed = true;
    // A scope id missing from scopes adds no text, but the call stays allowed.
    if (g.scope) {
      auto it = std::find_if(scopes.begin(), scopes.end(), [&](const auto& s) { return s.first == *g.scope; });
      if (it != scopes.end()) decision.scopes.push_back(it->second);
    }
  }
  return decision;
}

const std::vector<ShellFamily>& shell_command_families() {
  // Built on the first call; the language guarantees a single initialization even when first calls
  // come concurrently. It is returned by reference for the rest of the program.
  static const std::vector<ShellFamily> families{
      {"app", {"version", "name", "shell_version", "identifier", "bundle_type"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
                "is_checked", "set_checked", "set_icon"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
                "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                  "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                  "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
                  "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                  "cursor_position", "theme", "is_always_on_top", "internal_toggle_maximize", "center", "create",
                  "request_user_attention"}},
  };
  return families;
}

PermissionSet build_permission_set() {
  const auto grant = [](std::string_view family, std::string_view command, std::vector<std::string> windows,
                        std::optional<int> scope = std::nullopt) {
    // Every grant is for the local context, so check refuses any remote caller; web-view patterns
    // are left empty, so only the window label is matched.
    return Grant{std::string(family), std::string(command), ExecutionContext::local, std::move(windows), {}, scope};
  };
  PermissionSet set;
  for (const auto& family : shell_command_families()) {
    for (const auto command : family.commands) {
      // Granted to no window, so refused in every one.
      const bool no_window = family.name == "window" &&
                             (command == "center" || command == "create" || command == "request_user_attention");
      set.grants.push_back(grant(family.name, command, no_window ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{"main"}));
    }
  }
  // The scoped grant of "open" names no window either: it only carries the scope.
  set.grants.push_back(grant("shell", "open", {}, 1));
  set.scopes = {{1, kOpenScope}};
  return set;
}

}  // namespace valdrin
