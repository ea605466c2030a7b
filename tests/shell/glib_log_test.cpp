#include "shell/glib_log.hpp"

#include "main/app_log.hpp"
#include "support/temp_dir.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace valdrin::shell {
namespace {

TEST(GlibLog, PlatformMessagesReachTheLogFileUnderTheirDomain) {
  const test::TempDir dir("valdrin-glib-log");
  app_log::install(dir.path());
  route_glib_log_to_app_log();

  g_log("Gtk", G_LOG_LEVEL_WARNING, "a %s warning", "gtk");
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "a critical");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("Gdk", G_LOG_LEVEL_INFO, "an info");
  g_log("WebKit", G_LOG_LEVEL_DEBUG, "a debug line");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
  app_log::uninstall();

  std::ifstream in(dir / "fichierlog.txt.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find("][", l.find("][") + 2) + 1));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Gtk][WARN] a gtk warning",
                       "[WebKit][ERROR] a critical",
                       "[GLib-GIO][INFO] a message",
                       "[Gdk][INFO] an info",
                       "[WebKit][DEBUG] a debug line",
                       "[GLib][WARN] no domain",
                   }));
}

}  // namespace
}  // namespace valdrin::shell
