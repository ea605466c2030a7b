/*
 * Checks that route_glib_log_to_app_log sends GLib records into the application log under their
 * own domain, with GLib levels mapped onto log levels. For a fatal error record it checks the
 * process still dies by SIGTRAP. Before dying, the exclusive mark set on a terminal device must be
 * cleared and the reason logged. The fatal cases run in a forked child connected to the parent by
 * a pipe.
 */
#include "shell/glib_log.hpp"

#include "main/app_log.hpp"
#include "platform/port_marks.hpp"
#include "support/port_holder.hpp"
#include "support/pty_pair.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace valdrin::shell {
namespace {

// Critical maps to ERROR and message to INFO, and a record without a domain is filed under "GLib".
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
  // Keeps each line from its third bracketed field on: the domain, the level and the message.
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

// Reads the whole file; a file that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An error record (g_error, through the old or the structured API) ends the process
// right after the writer returns: WebKitGTK ends the program that way when a web process
// dies before it has told its process id. GLib still ends it as before, by SIGTRAP, but
// the exclusive marks go first, and the log says why.
TEST(GlibLog, AFatalRecordClearsThePortMarksBeforeGlibEndsTheProcess) {
  const struct {
    const char* name;
    std::function<void()> fail;
  } cases[] = {
      {"g_error", [] { g_error("readPIDFromPeer: Unexpected short read from PID socket."); }},
      {"structured",
       [] { g_log_structured("WebKit", G_LOG_LEVEL_ERROR, "MESSAGE", "an error through the structured API"); }},
  };
  // Each case forks a child that installs the log, routes GLib, opens the pty device, sets it
  // exclusive with TIOCEXCL and registers the fd with remember_marked. It then writes one byte on
  // the pipe and raises the fatal record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir("valdrin-glib-fatal");
    test::PtyPair pty;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the signal, so no test framework or atexit code runs
    // in the fork.
    if (child == 0) {
      try {
        ::close(ready[0]);
        app_log::install(dir.path());
        route_glib_log_to_app_log();
        const int fd = ::open(pty.dev().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Exits with 2 before writing the byte, so the parent's read sees end of pipe and reports
        // that the port could not be marked.
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(2);
        platform::remember_marked(fd);
        (void)!::write(ready[1], "y", 1);
        ::close(ready[1]);
        // Should not return. If it returns or throws, the child exits with 3, and the SIGTRAP
        // check fails.
        c.fail();
      } catch (...) {
      }
      ::_exit(3);
    }
    ::close(ready[1]);
    char ch = 0;
    // Returns 0 when the child ends without writing, because the parent closed its own copy of the
    // write end first.
    const auto got = ::read(ready[0], &ch, 1);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child could not mark the port: " << status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTRAP) << status;
    // Asks the device itself whether exclusive mode is still set after the child is gone.
    EXPECT_FALSE(test::line_settings(pty.dev()).exclusive) << "the mark outlived the process";
    const std::string log = file_text(dir / "fichierlog.txt.log");
    EXPECT_NE(log.find("[valdrin::shell][ERROR] the process ends on this fatal error; the ports' exclusive marks "
                       "are cleared"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace valdrin::shell
