#include "main/log_folder.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>

namespace valdrin {
namespace {

namespace fs = std::filesystem;

/// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) ::setenv(name_, value->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogFolder, BesideTheExecutableWhereItCanBeWritten) {
  test::TempDir dir("valdrin-logfolder");
  ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
  const auto chosen = choose_log_folder(dir / "bin");
  EXPECT_EQ(chosen.path, dir / "bin/logs");
  EXPECT_TRUE(fs::is_directory(chosen.path));
  EXPECT_TRUE(chosen.passed_over.empty());
  EXPECT_EQ(chosen.describe(), "📁 log folder: " + (dir / "bin/logs").string());
  EXPECT_FALSE(fs::exists(dir / "state"));
}

TEST(LogFolder, ElseTheUsersStateFolder) {
  // Root may write anywhere: a file in the folder's place stands for a folder that
  // cannot be written.
  struct Case {
    const char* what;
    std::optional<std::string> xdg_state_home;  // relative to the test folder when not absolute
    bool home_set;
    const char* expected;  // relative to the test folder
  };
  const Case cases[] = {
      {"XDG_STATE_HOME", "/xdg", true, "xdg/valdrin"},
      {"no XDG_STATE_HOME: under HOME", std::nullopt, true, "home/.local/state/valdrin"},
      {"a relative XDG_STATE_HOME counts for nothing", "xdg", true, "home/.local/state/valdrin"},
      {"no state folder to be named: beside the executable all the same", std::nullopt, false, "bin/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir("valdrin-logfolder");
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin/logs") << "not a folder";
    std::optional<std::string> xdg = c.xdg_state_home;
    if (xdg && xdg->front() == '/') xdg = (dir / xdg->substr(1)).string();
    ScopedEnv state("XDG_STATE_HOME", xdg);
    ScopedEnv home("HOME", c.home_set ? std::optional<std::string>((dir / "home").string()) : std::nullopt);

    const auto chosen = choose_log_folder(dir / "bin");
    EXPECT_EQ(chosen.path, dir / c.expected);
    if (chosen.path == dir / "bin/logs") continue;
    EXPECT_TRUE(fs::is_directory(chosen.path)) << "made with its parents";
    EXPECT_EQ(chosen.passed_over, dir / "bin/logs");
    EXPECT_EQ(chosen.describe(), "📁 log folder: " + chosen.path.string() + " (" + (dir / "bin/logs").string() +
                                     " cannot be written: " + chosen.reason + ")");
    EXPECT_FALSE(chosen.reason.empty());
  }
}

// Root passes every permission check, so the refusals of another user's file come from a
// stand-in for the system's answer; the real program meets the real one in
// tests/program/test_log_owner.py.
TEST(LogFolder, ALogFileThisUserCannotWriteIsAFolderThatCannotBeWritten) {
  struct Case {
    const char* what;
    std::set<std::string> refused;  // relative to the folder beside the executable; "." is the folder
    std::set<std::string> present;  // the files already in it
    bool beside;                    // the folder beside the executable is kept
    const char* named;              // what the first line says cannot be written
  };
  const Case cases[] = {
      {"the application log is another user's", {"fichierlog.txt.log"}, {"fichierlog.txt.log", "event_log.jsonl"},
       false, "fichierlog.txt.log"},
      {"the passage log is another user's", {"event_log.jsonl"}, {"fichierlog.txt.log", "event_log.jsonl"}, false,
       "event_log.jsonl"},
      {"the folder itself", {"."}, {}, false, "."},
      {"both log files are the user's", {}, {"fichierlog.txt.log", "event_log.jsonl"}, true, ""},
      {"a log file not there yet is made by the user", {"fichierlog.txt.log", "event_log.jsonl"}, {}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir("valdrin-logfolder");
    const fs::path beside = dir / "bin/logs";
    fs::create_directories(beside);
    for (const auto& name : c.present) std::ofstream(beside / name) << "";
    ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
    const auto in_beside = [&](const std::string& name) { return name == "." ? beside : beside / name; };
    const AccessCheck may = [&](const fs::path& path, int) {
      for (const auto& name : c.refused)
        if (path == in_beside(name)) return EACCES;
      return 0;
    };

    const auto chosen = choose_log_folder(dir / "bin", may);
    if (c.beside) {
      EXPECT_EQ(chosen.path, beside);
      EXPECT_TRUE(chosen.passed_over.empty());
      continue;
    }
    EXPECT_EQ(chosen.path, dir / "state/valdrin");
    EXPECT_TRUE(fs::is_directory(chosen.path));
    EXPECT_EQ(chosen.passed_over, beside);
    const fs::path named = in_beside(c.named);
    EXPECT_EQ(chosen.describe(), "📁 log folder: " + (dir / "state/valdrin").string() + " (" + named.string() +
                                     " cannot be written: Permission denied)");
  }
}

}  // namespace
}  // namespace valdrin
