/*
 * Tests the desktop commands open_in_browser and open_logs_dir against a fake xdg-open that comes
 * first on PATH. The fake writes each argument it gets, NUL-terminated, to a file and exits with a
 * chosen status. The tests then compare what the opener received, the CommandError text, and the
 * application log lines. The last test reaches the same commands by name through the dispatcher,
 * with JSON arguments.
 */
#include "main/app_log.hpp"
#include "main/command_dispatch.hpp"
#include "app/command_table.hpp"
#include "main/desktop_commands.hpp"
#include "support/call_command.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using test::read_file;

/// A fake xdg-open first on PATH that records its arguments (NUL-separated) and exits
/// with $FAKE_XDG_STATUS; the application log in a folder of its own.
class DesktopCommands : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder for the fake opener, its argument file and the log.
  // The PATH change and the log install are undone in TearDown.
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    {
      std::ofstream s(dir_ / "bin/xdg-open");
      // Each argument is written with a trailing NUL, so arguments that hold spaces, quotes or
      // line feeds can still be split apart exactly. The exit status defaults to 0 when
      // FAKE_XDG_STATUS is empty.
      s << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$FAKE_XDG_LOG\"\nexit \"${FAKE_XDG_STATUS:-0}\"\n";
    }
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
    // getenv may return null, and a std::string cannot be built from null, so an unset PATH is
    // kept as empty.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Prepending the folder makes the fake found before any real xdg-open, while the rest of PATH
    // stays reachable for /bin/sh.
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    setenv("FAKE_XDG_LOG", (dir_ / "args").c_str(), 1);
    setenv("FAKE_XDG_STATUS", "0", 1);
    // Every log line the tests read comes from this file, logs/fichierlog.txt.log.
    app_log::install(dir_ / "logs");
  }
  void TearDown() override {
    app_log::uninstall();
    setenv("PATH", old_path_.c_str(), 1);
  }

  // Splits the recorded arguments on NUL. A URL with a line feed therefore stays one argument, and
  // getline never yields an empty piece after the last NUL.
  std::vector<std::string> xdg_args() const {
    std::vector<std::string> args;
    std::istringstream in(read_file(dir_ / "args"));
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    return args;
  }
  /// The log lines without their date and time.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir_ / "logs/fichierlog.txt.log"));
    // Drops the first two bracketed fields. The inner find locates the first "][", and the outer
    // one the second "]["; the line is kept from the '[' that follows it. For example
    // "[d][t][valdrin][INFO] x" becomes "[valdrin][INFO] x".
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find("][", l.find("][") + 2) + 1));
    return lines;
  }
  // Returns the message of a CommandError, or an empty string if f returns normally. Any other
  // exception type propagates and fails the test.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  }

  test::TempDir dir_{"valdrin-desktop"};
  std::string old_path_;
};

TEST_F(DesktopCommands, UrlReachesTheHandlerAsOneUnchangedArgument) {
  const std::string marker = (dir_ / "ran").string();
  // The second URL holds ';', $(), backticks and a pipe, each of which would create the marker
  // file if a shell interpreted it. The third holds both quote kinds and a line feed.
  const std::string urls[] = {
      "http://localhost:8080/#/scoreboard",
      "http://x/?a=1;touch " + marker + ";b=$(touch " + marker + ")&c=`touch " + marker + "` | touch " + marker,
      "it's \"quoted\" and\nhas a line feed",
  };
  for (const auto& url : urls) {
    open_in_browser(url);
    EXPECT_EQ(xdg_args(), std::vector<std::string>{url});
  }
  // The marker is checked only after all three calls, so any one of them running a shell would
  // fail the test.
  EXPECT_FALSE(fs::exists(marker)) << "a shell ran the URL";
  const auto lines = log_lines();
  // Each successful open logs one success line, so three URLs give exactly three.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("[valdrin][INFO] ✅ URL ouverte"); }),
            3);
  // The first two lines are the attempt line and the success line of the first URL, logged in that
  // order.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[valdrin][INFO] 🔗 Tentative ouverture URL: http://localhost:8080/#/scoreboard");
  EXPECT_EQ(lines[1], "[valdrin][INFO] ✅ URL ouverte avec succès: http://localhost:8080/#/scoreboard");
}

TEST_F(DesktopCommands, FailingHandlerIsReportedAndLogged) {
  // The fake opener exits with 4, and the reported error quotes that status.
  setenv("FAKE_XDG_STATUS", "4", 1);
  EXPECT_EQ(error_of([] { open_in_browser("http://localhost:8080/"); }),
            "Failed to open URL: xdg-open exited with status 4");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "[valdrin][INFO] 🔗 Tentative ouverture URL: http://localhost:8080/",
                             "[valdrin][ERROR] ❌ Échec ouverture URL http://localhost:8080/: xdg-open exited with status 4",
                         }));

  // With PATH pointing at a folder that does not exist, xdg-open cannot be started at all. The
  // error then carries the system's message instead of an exit status.
  setenv("PATH", (dir_ / "nothing-here").c_str(), 1);
  EXPECT_EQ(error_of([] { open_in_browser("http://localhost:8080/"); }),
            "Failed to open URL: cannot start xdg-open: No such file or directory");
}

TEST_F(DesktopCommands, TextThatLooksLikeAnOptionNeverReachesTheOpener) {
  // Each text starts with '-', so the opener could read it as an option. The last one has a URL
  // after a space but is still one text that begins with an option.
  for (const std::string text : {"--version", "-h", "--", "-", "--help http://localhost:8080/"}) {
    SCOPED_TRACE(text);
    // The argument file is removed first, so its absence afterwards shows the opener never ran for
    // this text.
    fs::remove(dir_ / "args");
    EXPECT_TRUE(error_of([&] { open_in_browser(text); }).starts_with("Failed to open URL: "));
    EXPECT_FALSE(fs::exists(dir_ / "args")) << "the opener was started";
    ASSERT_FALSE(log_lines().empty());
    EXPECT_TRUE(log_lines().back().starts_with("[valdrin][ERROR] ❌ Échec ouverture URL " + text + ": "));
  }
  // Only a leading dash is refused: the same check lets a URL that contains "-x" through to the
  // opener.
  open_in_browser("http://localhost:8080/-x");
  EXPECT_EQ(xdg_args(), std::vector<std::string>{"http://localhost:8080/-x"}) << "a dash inside a URL is fine";
}

TEST_F(DesktopCommands, ControlCharactersInLoggedTextsCannotForgeALogLine) {
  // Each case appends a whole fake log record after a line break or a control character. The
  // expected log shows these written as backslash escapes (\n, \r, \x1b, \t, \x7f), so the record
  // stays on one line.
  const std::string forged = "[2020-01-01][00:00:00][valdrin][INFO] ✅ URL ouverte avec succès: forged";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://x/\n" + forged, "http://x/\\n" + forged},
      {"http://x/\r\n" + forged, "http://x/\\r\\n" + forged},
      {"http://x/\x1b[2K\ttab\x7f", "http://x/\\x1b[2K\\ttab\\x7f"},
  };
  // The opener still receives the raw text; only the logged copy is escaped.
  for (const auto& [url, logged] : cases) {
    open_in_browser(url);
    EXPECT_EQ(xdg_args(), std::vector<std::string>{url}) << "the opener still gets the text unchanged";
    EXPECT_EQ(log_lines().back(), "[valdrin][INFO] ✅ URL ouverte avec succès: " + logged);
  }
  // A line feed inside XDG_DATA_HOME reaches the log through the path that open_logs_dir logs.
  setenv("XDG_DATA_HOME", (dir_ / "data\n[2020-01-01][00:00:00][valdrin][INFO] x").c_str(), 1);
  open_logs_dir(AppHandle::for_executable("/opt/valdrin/valdrin"));
  const std::string raw = read_file(dir_ / "logs/fichierlog.txt.log");
  EXPECT_EQ(raw.find("\n[2020"), std::string::npos) << raw;
  // The three URL cases each log an attempt line and a success line, which makes six, and
  // open_logs_dir adds one more: 2 * 3 + 1 = 7 line feeds.
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 2 * 3 + 1) << "one line per record";
  // No byte below 0x20 other than the line feed may remain. The bytes of the UTF-8 emoji are 0x80
  // or above, so they fall outside this range.
  EXPECT_EQ(std::count_if(raw.begin(), raw.end(), [](char c) { return c != '\n' && (c >= 0 && c < 0x20); }), 0);
}

// open_logs_dir builds the path <XDG_DATA_HOME>/com.valdrin.app/logs, passes it to the opener and
// logs it. It does not create the folder.
TEST_F(DesktopCommands, LogsDirIsOpenedWithoutBeingCreated) {
  setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  AppHandle app = AppHandle::for_executable("/opt/valdrin/valdrin");
  open_logs_dir(app);
  const fs::path expected = dir_ / "data/com.valdrin.app/logs";
  EXPECT_EQ(xdg_args(), std::vector<std::string>{expected.string()});
  EXPECT_FALSE(fs::exists(expected));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[valdrin][INFO] open_logs_dir → " + expected.string()});

  // After the opener fails, the error names open_logs_dir and the status. The log gains only the
  // info line of this second call, not an error line.
  setenv("FAKE_XDG_STATUS", "2", 1);
  EXPECT_EQ(error_of([&] { open_logs_dir(app); }), "open_logs_dir failed: xdg-open exited with status 2");
  EXPECT_EQ(log_lines().size(), 2u) << "a failed open_logs_dir logs no error line";

  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // With neither variable set, the logs folder cannot be resolved, and the opener is never
  // reached. HOME is restored afterwards.
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(error_of([&] { open_logs_dir(app); }), "app_log_dir error: neither XDG_DATA_HOME nor HOME is set");
  setenv("HOME", home.c_str(), 1);
}

// The AppHandle is registered in the StateRegistry, which is where open_logs_dir, called by name,
// gets its handle from.
TEST_F(DesktopCommands, ReachedThroughTheDispatcher) {
  setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  StateRegistry states;
  states.manage(std::make_shared<AppHandle>(AppHandle::for_executable("/opt/valdrin/valdrin")));
  Runtime runtime(1);
  CommandContext ctx{states, runtime};
  // Each answer is turned into "ok " or "error " followed by its JSON value, so one string
  // comparison checks both the outcome and the payload.
  const auto call = [&](const std::string& name, const nlohmann::json& args) {
    const auto answer = test::call_command(ctx, name, args);
    return (answer.ok ? "ok " : "error ") + answer.value.dump();
  };
  EXPECT_EQ(call("open_in_browser", {{"url", "http://localhost:8080/"}}), "ok null");
  // A url that is not a string is rejected while the arguments are converted, and the message
  // names the argument, the command and the JSON type found.
  EXPECT_EQ(call("open_in_browser", {{"url", 5}}),
            "error \"invalid args `url` for command `open_in_browser`: invalid type: integer `5`, expected a string\"");
  // open_logs_dir takes no arguments, so an empty JSON object is passed.
  EXPECT_EQ(call("open_logs_dir", nlohmann::json::object()), "ok null");
  EXPECT_EQ(xdg_args(), std::vector<std::string>{(dir_ / "data/com.valdrin.app/logs").string()});
}

}  // namespace
}  // namespace valdrin
