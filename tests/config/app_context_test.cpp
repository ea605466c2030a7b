#include "config/app_context.hpp"

#include <gtest/gtest.h>

namespace valdrin {
namespace {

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

TEST(PermissionSet, MainWindowOpensThroughTheUnscopedGrant) {
  const PermissionSet set = build_permission_set();
  const auto d = set.check("shell", "open", ExecutionContext::local, "main", "main");
  EXPECT_TRUE(d.allowed);
  EXPECT_TRUE(d.scopes.empty());
  ASSERT_EQ(set.scopes.size(), 1u);
  EXPECT_EQ(set.scopes[0].first, 1);
  EXPECT_EQ(set.scopes[0].second,
            R"({"cmd":"open","args":[{"validator":"^https?://(?:127\\.0\\.0\\.1|localhost):\\d+.*$"}]})");
}

TEST(PermissionSet, WindowPatternsAreGlobs) {
  PermissionSet set;
  set.grants = {{"window", "title", ExecutionContext::local, {"tool-*"}, {}, 7}};
  set.scopes = {{7, "{}"}};
  EXPECT_TRUE(set.check("window", "title", ExecutionContext::local, "tool-1", "x").allowed);
  EXPECT_EQ(set.check("window", "title", ExecutionContext::local, "tool-1", "x").scopes, std::vector<std::string>{"{}"});
  EXPECT_FALSE(set.check("window", "title", ExecutionContext::local, "main", "x").allowed);
  set.grants[0].webviews = {"main"};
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
  EXPECT_EQ(ctx.default_icon.rgba.size(), 4096u);
  EXPECT_NE(ctx.assets.find("/index.html"), nullptr);
}

TEST(SemVer, Parse) {
  EXPECT_EQ(SemVer::parse("1.0.6").text(), "1.0.6");
  EXPECT_EQ(SemVer::parse("10.20.30").minor, 20u);
  for (const char* bad : {"", "1", "1.0", "1.0.6.1", "01.0.0", "a.b.c", "1.0.6 ", "-1.0.0", "1..6"})
    EXPECT_THROW(SemVer::parse(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace valdrin
