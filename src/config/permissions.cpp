#include "config/permissions.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace valdrin {

namespace {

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
    if (!matches_any(g.windows, window) && !matches_any(g.webviews, webview)) continue;
    decision.allowed = true;
    if (g.scope) {
      auto it = std::find_if(scopes.begin(), scopes.end(), [&](const auto& s) { return s.first == *g.scope; });
      if (it != scopes.end()) decision.scopes.push_back(it->second);
    }
  }
  return decision;
}

PermissionSet build_permission_set() {
  const auto main_window = [](std::string family, std::string command) {
    return Grant{std::move(family), std::move(command), ExecutionContext::local, {"main"}, {}, std::nullopt};
  };
  const auto no_window = [](std::string family, std::string command, std::optional<int> scope = std::nullopt) {
    return Grant{std::move(family), std::move(command), ExecutionContext::local, {}, {}, scope};
  };
  PermissionSet set;
  set.grants = {
      main_window("window", "title"),
      main_window("window", "is_visible"),
      // Granted to no window: refused everywhere.
      no_window("window", "center"),
      no_window("window", "create"),
      no_window("window", "request_user_attention"),
      main_window("shell", "open"),
      no_window("shell", "open", 1),
  };
  set.scopes = {{1, kOpenScope}};
  return set;
}

}  // namespace valdrin
