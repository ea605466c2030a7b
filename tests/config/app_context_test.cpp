/*
 * Checks the application context built into the program: which shell commands the permission set
 * lets through, from which window or web view and in which execution context; the catalogue of
 * command families the set is built from; the one main window's fixed size and flags with the
 * app's identity, version and icon; and the strict version parser. Each test builds its own set,
 * and check takes the family, the command, the context, then the window label and the web view
 * label.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <set>

namespace valdrin {
namespace {

// One call of check and its expected answer; the same label is passed as window and as web view,
// so "other" is a caller that no grant names.
struct GrantCase {
  const char* family;
  const char* command;
  ExecutionContext context;
  const char* window;
  bool allowed;
};

TEST(PermissionSet, GrantCheck) {
  const PermissionSet set = build_permission_set();
  const auto local = ExecutionContext::local, remote = ExecutionContext::remote;
  const GrantCase cases[] = {
      {"window", "title", local, "main", true},
      {"window", "is_visible", local, "main", true},
      {"window", "center", local, "main", false},
      {"window", "create", local, "main", false},
      {"window", "request_user_attention", local, "main", false},
      {"shell", "open", local, "main", true},
      // Only the main window, and only pages from the asset table.
      {"window", "title", local, "other", false},
      {"shell", "open", local, "other", false},
      {"window", "title", remote, "main", false},
      {"shell", "open", remote, "main", false},
      // Names are exact.
      {"window", "Title", local, "main", false},
      {"window", "set_title", local, "main", false},
  };
  for (const auto& c : cases) {
    const auto d = set.check(c.family, c.command, c.context, c.window, c.window);
    EXPECT_EQ(d.allowed, c.allowed) << c.family << "." << c.command << " from " << c.window;
  }
  EXPECT_TRUE(set.knows("window", "center"));
  EXPECT_FALSE(set.knows("window", "set_title"));
}

TEST(PermissionSet, NinetyShellCommandsInTenFamiliesEachAnsweredFromTheMainWindow) {
  // Compared as ordered vectors, so the families must also come in this order; the counts add up
  // to 5+4+5+22+8+1+1+11+4+29 = 90.
  const std::vector<std::pair<std::string_view, std::size_t>> expected_families{
      {"app", 5},   {"event", 4}, {"image", 5},  {"menu", 22},    {"path", 8},
      {"resources", 1}, {"shell", 1}, {"tray", 11}, {"webview", 4}, {"window", 29},
  };
  std::vector<std::pair<std::string_view, std::size_t>> families;
  std::size_t total = 0;
  for (const auto& f : shell_command_families()) {
    families.emplace_back(f.name, f.commands.size());
    total += f.commands.size();
    // A set drops repeats, so equal sizes mean no command name occurs twice within its family.
    const std::set<std::string_view> distinct(f.commands.begin(), f.commands.end());
    EXPECT_EQ(distinct.size(), f.commands.size()) << f.name;
  }
  EXPECT_EQ(families, expected_families);
  EXPECT_EQ(total, 90u);

  const PermissionSet set = build_permission_set();
  EXPECT_EQ(set.grants.size(), 91u);  // one each, and the scoped second grant of "open"
  const std::set<std::pair<std::string_view, std::string_view>> refused_everywhere{
      {"window", "center"}, {"window", "create"}, {"window", "request_user_attention"}};
  std::size_t allowed = 0;
  for (const auto& f : shell_command_families()) {
    for (const auto command : f.commands) {
      const bool refused = refused_everywhere.contains({f.name, command});
      EXPECT_TRUE(set.knows(f.name, command)) << f.name << "." << command;
      const auto d = set.check(f.name, command, ExecutionContext::local, "main", "main");
      EXPECT_EQ(d.allowed, !refused) << f.name << "." << command;
      EXPECT_TRUE(d.scopes.empty()) << f.name << "." << command;
      // The bool adds as 0 or 1, so this counts allowed commands: 90 minus the three refused ones
      // gives the 87 checked at the end.
      allowed += d.allowed;
      EXPECT_FALSE(set.check(f.name, command, ExecutionContext::local, "other", "other").allowed) << command;
      EXPECT_FALSE(set.check(f.name, command, ExecutionContext::remote, "main", "main").allowed) << command;
      // Every grant is local, names at most the main window and no web view.
      for (const auto& g : set.grants) {
        if (g.family != f.name || g.command != command) continue;
        EXPECT_EQ(g.context, ExecutionContext::local);
        EXPECT_TRUE(g.webviews.empty());
        // Refused commands and the scoped grant name no window; every other grant names exactly
        // "main".
        EXPECT_EQ(g.windows, refused || g.scope ? std::vector<std::string>{} : std::vector<std::string>{"main"})
            << f.name << "." << command;
        // Scope id 1 belongs only to the shell grant that names no window; every other grant has
        // no scope.
        EXPECT_EQ(g.scope, f.name == "shell" && g.windows.empty() ? std::optional<int>(1) : std::nullopt);
      }
    }
  }
  EXPECT_EQ(allowed, 87u);
}

TEST(PermissionSet, MainWindowOpensThroughTheUnscopedGrant) {
  const PermissionSet set = build_permission_set();
  const auto d = set.check("shell", "open", ExecutionContext::local, "main", "main");
  EXPECT_TRUE(d.allowed);
  EXPECT_TRUE(d.scopes.empty());
  // The scope list pairs a scope id with its JSON text; its single entry carries the id 1 that the
  // scoped "open" grant points to.
  ASSERT_EQ(set.scopes.size(), 1u);
  EXPECT_EQ(set.scopes[0].first, 1);
  EXPECT_EQ(set.scopes[0].second,
            R"({"cmd":"open","args":[{"validator":"^https?://(?:127\\.0\\.0\\.1|localhost):\\d+.*$"}]})");
}

TEST(PermissionSet, WindowPatternsAreGlobs) {
  PermissionSet set;
  // Grant fields in order: family, command, context, window patterns, web view patterns, scope id;
  // the id 7 is looked up in scopes, so an allowed call returns the text "{}" among its scopes.
  set.grants = {{"window", "title", ExecutionContext::local, {"tool-*"}, {}, 7}};
  set.scopes = {{7, "{}"}};
  EXPECT_TRUE(set.check("window", "title", ExecutionContext::local, "tool-1", "x").allowed);
  EXPECT_EQ(set.check("window", "title", ExecutionContext::local, "tool-1", "x").scopes, std::vector<std::string>{"{}"});
  EXPECT_FALSE(set.check("window", "title", ExecutionContext::local, "main", "x").allowed);
  set.grants[0].webviews = {"main"};
  // With a web view pattern added, window "other" is let in because its web view "main" matches:
  // either list matching is enough.
  EXPECT_TRUE(set.check("window", "title", ExecutionContext::local, "other", "main").allowed);
}

TEST(AppContext, WindowTableIdentityAndIcon) {
  const AppContext ctx = build_app_context();
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig& w = ctx.window("main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Brenmoor FDS Nalvo to Equipe bridge");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(475, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(475, 650));
  EXPECT_EQ(std::make_pair(w.max_width, w.max_height), std::make_pair(475, 800));
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_FALSE(w.devtools);
  EXPECT_THROW(ctx.window("other"), std::out_of_range);
  EXPECT_EQ(ctx.identifier, "com.valdrin.app");
  EXPECT_EQ(ctx.version.text(), "1.0.6");
  EXPECT_EQ(ctx.package.package_name, "valdrin");
  EXPECT_EQ(ctx.default_icon.width, 32);
  EXPECT_EQ(ctx.default_icon.height, 32);
  // 32 by 32 pixels at four bytes each: 32 * 32 * 4 = 4096.
  EXPECT_EQ(ctx.default_icon.rgba.size(), 4096u);
  EXPECT_NE(ctx.assets.find("/index.html"), nullptr);
}

TEST(SemVer, Parse) {
  EXPECT_EQ(SemVer::parse("1.0.6").text(), "1.0.6");
  EXPECT_EQ(SemVer::parse("10.20.30").minor, 20u);
  // Each must throw: too few or too many parts, a leading zero, letters, a trailing blank, a sign,
  // an empty part, or an empty string.
  for (const char* bad : {"", "1", "1.0", "1.0.6.1", "01.0.0", "a.b.c", "1.0.6 ", "-1.0.0", "1..6"})
    EXPECT_THROW(SemVer::parse(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace valdrin
