/*
 * Checks app_log, which writes log records to fichierlog.txt.log in a given folder, and
 * Shared::make_for, which picks the event log path and keeps node counters. install opens the file
 * and applies the start-of-run size rule, join appends without that rule, and uninstall detaches
 * the file. Records sent before install are dropped unless log_or_keep holds them until install.
 * Lines carry a UTC date and time, the target and the level, and line separators inside messages
 * are escaped so each record stays one line.
 */
#include "main/app_log.hpp"
#include "main/shared.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace valdrin {
namespace {

namespace fs = std::filesystem;

class AppLogFile : public ::testing::Test {
 protected:
  // Detaches the log after each test, so a failing test leaves no file attached.
  void TearDown() override { app_log::uninstall(); }
  fs::path file() const { return dir_ / "logs" / "fichierlog.txt.log"; }
  std::string read() const { return test::read_file(file()); }
  // Pre-fills the log with n bytes of x to set its size before install.
  void write_bytes(std::size_t n) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << std::string(n, 'x');
  }
  test::TempDir dir_{"valdrin-log"};
};

TEST_F(AppLogFile, SizeRuleAtStartKeepsExactly40000AndDeletesLarger) {
  // 40000 bytes is the largest size kept; one byte more and install deletes the file.
  for (std::size_t size : {std::size_t{40'000}, std::size_t{40'001}}) {
    write_bytes(size);
    app_log::install(dir_ / "logs");
    app_log::main().info("after start");
    app_log::uninstall();
    const auto text = read();
    if (size == 40'000) {
      EXPECT_EQ(text.substr(0, 40'000), std::string(40'000, 'x')) << "kept and appended to";
      EXPECT_NE(text.find("after start\n", 40'000), std::string::npos);
    } else {
      EXPECT_EQ(text.find('x'), std::string::npos) << "deleted and begun anew";
      EXPECT_NE(text.find("after start\n"), std::string::npos);
    }
  }
}

// The window's own process joins the file the core started: the size rule is the
// core's, once a run, so a file that grew past the limit in the meantime stays whole.
TEST_F(AppLogFile, AProcessThatJoinsTheFileAppendsWhateverItsSize) {
  write_bytes(40'001);
  app_log::join(dir_ / "logs");
  app_log::main().info("from the window");
  app_log::uninstall();
  const auto text = read();
  EXPECT_EQ(text.substr(0, 40'001), std::string(40'001, 'x'));
  EXPECT_NE(text.find("from the window\n", 40'001), std::string::npos);
}

TEST_F(AppLogFile, LineFormatLevelsAndTargets) {
  // Trace is dropped both before and after install, and the record after uninstall is not written,
  // so four lines remain.
  app_log::main().trace("dropped trace");
  app_log::install(dir_ / "logs");  // creates the missing folder
  app_log::main().debug("candidate {}", 1);
  app_log::serve().info("serving");
  app_log::main().warn("degraded");
  // get accepts any target, and the line shows it as given.
  app_log::get("webkit")->error("platform line");
  app_log::main().trace("dropped trace");
  app_log::uninstall();
  app_log::main().info("after uninstall");

  // Date, time, a lower-case target that may hold ::, the level, then the message.
  const std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([a-z:]+)\]\[(ERROR|WARN|INFO|DEBUG)\] (.*))");
  std::istringstream in(read());
  std::vector<std::string> got;
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    got.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"valdrin|DEBUG|candidate 1", "valdrin::serve|INFO|serving",
                                           "valdrin|WARN|degraded", "webkit|ERROR|platform line"}));
  // Lines end in LF only.
  EXPECT_EQ(read().find('\r'), std::string::npos);
}

TEST_F(AppLogFile, KeptRecordsWaitForTheFileAndOthersAreDropped) {
  app_log::main().error("dropped before the file");
  // The main() record before install is lost, while this kept one is written once install starts,
  // ahead of later records.
  app_log::log_or_keep("valdrin::ws", spdlog::level::err, "kept until the file starts");
  app_log::install(dir_ / "logs");
  app_log::log_or_keep("valdrin::ws", spdlog::level::err, "written at once");
  app_log::uninstall();
  const std::string text = read();
  EXPECT_EQ(text.find("dropped before the file"), std::string::npos) << text;
  const auto kept = text.find("[valdrin::ws][ERROR] kept until the file starts\n");
  const auto at_once = text.find("[valdrin::ws][ERROR] written at once\n");
  ASSERT_NE(kept, std::string::npos) << text;
  ASSERT_NE(at_once, std::string::npos) << text;
  EXPECT_LT(kept, at_once);
}

TEST_F(AppLogFile, TimeStampsAreUtc) {
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: a local stamp would show another day or hour
  tzset();
  app_log::install(dir_ / "logs");
  const auto before = std::chrono::system_clock::now();
  app_log::main().info("x");
  app_log::uninstall();
  unsetenv("TZ");
  tzset();
  // The expected hour comes from the UTC time taken just before logging.
  const auto t = std::chrono::system_clock::to_time_t(before);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char hour[8];
  std::strftime(hour, sizeof hour, "[%H:", &utc);
  EXPECT_NE(read().find(hour), std::string::npos) << read();
}

/// Line ends as Python's str.splitlines and many log viewers see them.
std::size_t line_ends(const std::string& utf8) {
  // CR LF counts once, and the UTF-8 forms of U+0085, U+2028 and U+2029 count like the single-byte
  // separators.
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) {
      if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
      ++n;
    } else if (utf8.compare(i, 2, "\xC2\x85") == 0 || utf8.compare(i, 3, "\xE2\x80\xA8") == 0 ||
               utf8.compare(i, 3, "\xE2\x80\xA9") == 0) {
      ++n;
    }
  }
  return n;
}

TEST_F(AppLogFile, UnicodeLineSeparatorsAreEscapedLikeControlCharacters) {
  // It looks like a line header, so an unescaped separator before it would show a second record to
  // a viewer.
  const std::string forged = "[2026-01-01][00:00:00][valdrin][ERROR] FORGED";
  const struct {
    std::string message;
    std::string written;
  } cases[] = {
      {"/d\u2028" + forged, "/d\\u2028" + forged},
      {"/d\u2029" + forged, "/d\\u2029" + forged},
      {"/d\u0085" + forged, "/d\\u0085" + forged},
      {"csi \u009B2K, nbsp \u00A0 kept", "csi \\u009b2K, nbsp \u00A0 kept"},  // other C1 controls too
      {"\u2027 \u00E9 \u2705 stay", "\u2027 \u00E9 \u2705 stay"},
      {"\n\u2028", "\\n\\u2028"},
  };
  app_log::install(dir_ / "logs");
  for (const auto& c : cases) app_log::main().info("{}", c.message);
  app_log::uninstall();
  const std::string text = read();
  // Each record must add exactly one line end, its own LF.
  EXPECT_EQ(line_ends(text), std::size(cases)) << "one line per record";
  std::istringstream in(text);
  for (const auto& c : cases) {
    std::string l;
    ASSERT_TRUE(std::getline(in, l));
    EXPECT_EQ(l.substr(l.find("] ") + 2), c.written);
  }
}

/// Points the system's temporary folder (TMPDIR) elsewhere for one test.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const fs::path& dir) {
    // Saves TMPDIR when set, so the destructor can restore it or unset it.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirOverride() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

TEST(SharedState, LogPathBesideExecutableOrTemporaryFolder) {
  test::TempDir tmp;
  // An executable path puts logs in a logs folder beside it: tmp/bin/valdrin gives
  // tmp/bin/logs/event_log.jsonl.
  auto s = Shared::make_for(tmp / "bin" / "valdrin");
  EXPECT_EQ(s.log_path, tmp / "bin" / "logs" / "event_log.jsonl");
  EXPECT_TRUE(fs::is_directory(tmp / "bin" / "logs"));
  EXPECT_FALSE(fs::exists(s.log_path)) << "not created here";
  // Events have room reserved for at least 2048 entries.
  EXPECT_GE(s.events.capacity(), 2048u);

  // Without an executable path the logs go beside the temporary folder.
  fs::create_directories(tmp / "system-tmp");
  TmpdirOverride tmpdir(tmp / "system-tmp");
  // An empty path falls back to the parent of TMPDIR: tmp/system-tmp gives tmp/logs.
  auto fallback = Shared::make_for({});
  EXPECT_EQ(fallback.log_path, tmp / "logs" / "event_log.jsonl");
  EXPECT_TRUE(fs::is_directory(tmp / "logs"));
}

TEST(SharedState, TemporaryFolderFallbackTakesItsParentHoweverItIsWritten) {
  // A folder named by process id under the real temporary folder, read before TMPDIR changes.
  const auto tmp = fs::temp_directory_path() / ("valdrin-tmpdir-" + std::to_string(::getpid()));
  fs::create_directories(tmp / "probe");
  const char* old = std::getenv("TMPDIR");
  // TMPDIR is saved by hand here and restored after the loop.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // Trailing slashes and a final /. must still resolve to tmp, not to tmp/probe.
  for (const std::string suffix : {"probe", "probe/", "probe//", "probe/."}) {
    SCOPED_TRACE(suffix);
    ::setenv("TMPDIR", (tmp.string() + "/" + suffix).c_str(), 1);
    const auto s = Shared::make_for({});
    EXPECT_EQ(s.log_path, tmp / "logs" / "event_log.jsonl");
    EXPECT_TRUE(fs::is_directory(tmp / "logs"));
    EXPECT_FALSE(fs::exists(tmp / "probe" / "logs")) << "not inside the temporary folder";
    // Removed so that each spelling must create the folder again.
    fs::remove_all(tmp / "logs");
  }
  if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
  else ::unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

TEST(SharedState, NodeCountersWrapAndIgnoreNodesOutsideOneToFive) {
  test::TempDir tmp;
  auto s = Shared::make_for(tmp / "valdrin");
  // count_pulse increments and returns the new count, so at the 32-bit maximum it wraps to 0 and
  // then gives 1.
  s.node_counters[3] = 4'294'967'295u;
  EXPECT_EQ(s.count_pulse(3), 0u);
  EXPECT_EQ(s.count_pulse(3), 1u);
  // Nodes 0, 6 and 99 give a false result and are not counted, and node_counters[0] exists but
  // stays 0.
  for (unsigned n : {0u, 6u, 99u}) EXPECT_FALSE(s.count_pulse(n));
  EXPECT_EQ(s.node_counters[0], 0u);
}

}  // namespace
}  // namespace valdrin
