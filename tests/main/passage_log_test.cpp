/*
 * Tests the passage log. append_log_entry adds a PulseRow or an Activation to the in-memory events
 * of a Shared and writes it to log_path as one log_entry_json line, skipping an entry that repeats
 * the last one stored; the get_event_log and clear_event_log commands read and empty both copies.
 * Failures tested include a missing folder, a full device, a short write, no free descriptor and a
 * file deleted or replaced between lines. In each of them the entry stays in memory and the file
 * keeps whole lines only. Shared data is touched with shared_->mutex held.
 */
#include "main/passage_log.hpp"
#include "support/call_command.hpp"
#include "support/descriptors_taken.hpp"
#include "main/app_log.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;

// Only ticks, node and time are set; rider, horse and competition id stay absent and serialise as
// null.
LogEntry pulse(std::uint64_t ticks, std::string node, std::string time = "") {
  return PulseRow{ticks, std::move(time), std::move(node), {}, {}, {}};
}

class PassageLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log file lies under dir_/logs, the folder FileErrorLosesOnlyTheLine removes.
    shared_ = std::make_shared<SharedState>(Shared::make_for(dir_ / "valdrin"));
    states_.manage(shared_);
  }

  // Takes the mutex as a command would before touching shared_->data.
  bool append(const LogEntry& e) {
    std::lock_guard lock(shared_->mutex);
    return append_log_entry(shared_->data, e);
  }
  std::string file() const { return read_file(shared_->data.log_path); }

  // The optional flag lets a caller see whether the command failed while still getting the
  // answer's value.
  json command(const char* name, bool* ok = nullptr) {
    auto answer = test::call_command(ctx_, name);
    if (ok) *ok = answer.ok;
    return answer.value;
  }

  test::TempDir dir_{"valdrin-passage"};
  SharedRef shared_;
  StateRegistry states_;
  Runtime rt_{1};
  CommandContext ctx_{states_, rt_};
};

// Keys follow the declared field order; absent optionals are null; a competitionId of
// 18446744073709551615 and the quote, backslash and newline in the node survive exactly.
TEST(LogEntryJson, DeclaredKeyOrderWithNullsForAbsentFields) {
  EXPECT_EQ(log_entry_json(PulseRow{1765720987250, "14:03:07.250", "A", {}, {}, {}}),
            R"({"type":"PulseRow","payload":{"timeTicks":1765720987250,"time":"14:03:07.250","node":"A",)"
            R"("rider":null,"horse":null,"competitionId":null}})");
  EXPECT_EQ(log_entry_json(Activation{1765720990000, "1", 12}),
            R"({"type":"Activation","payload":{"timeTicks":1765720990000,"kind":"1","competitionId":12}})");
  EXPECT_EQ(log_entry_json(PulseRow{5, "t", "n\"\\\n", "Ré", "H", 18446744073709551615ull}),
            R"({"type":"PulseRow","payload":{"timeTicks":5,"time":"t","node":"n\"\\\n",)"
            R"("rider":"Ré","horse":"H","competitionId":18446744073709551615}})");
}

TEST_F(PassageLog, RepeatsOfTheLastEntryAreIgnored) {
  struct Case {
    const char* what;
    std::vector<LogEntry> entries;
    std::vector<bool> stored;
  };
  // Worked cases: a pulse repeats when its ticks and node match the last entry, even with another
  // rider or competition; an activation repeats on ticks and kind, whatever the competition; only
  // the last entry counts, so 7, 8, 7 are all stored; node "a" differs from "A".
  const std::vector<Case> cases{
      {"same pulse, other context", {PulseRow{7, "", "A", "R1", {}, 1u}, PulseRow{7, "", "A", "R2", {}, 2u}}, {true, false}},
      {"same pulse with another between", {pulse(7, "A"), pulse(8, "A"), pulse(7, "A")}, {true, true, true}},
      {"pulse and activation at one time", {pulse(7, "1"), Activation{7, "1", {}}}, {true, true}},
      {"empty nodes", {pulse(7, ""), pulse(7, "")}, {true, false}},
      {"same activation, other competition", {Activation{9, "1", 1}, Activation{9, "1", 2}}, {true, false}},
      {"activation of another kind", {Activation{9, "1", {}}, Activation{9, "2", {}}}, {true, true}},
      {"node compared byte by byte", {pulse(7, "a"), pulse(7, "A")}, {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(shared_->mutex);
      // clear_log gives a false result on success; each case starts with an empty file and memory,
      // so its first entry cannot be a repeat.
      ASSERT_FALSE(clear_log(shared_->data));
    }
    std::string expected_file;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(append(c.entries[i]), c.stored[i]) << "entry " << i;
      if (c.stored[i]) expected_file += log_entry_json(c.entries[i]) + "\n";
    }
    EXPECT_EQ(file(), expected_file);
    // Memory holds only the stored entries, the same ones as the file.
    EXPECT_EQ(shared_->data.events.size(), std::count(c.stored.begin(), c.stored.end(), true));
  }
}

TEST_F(PassageLog, FileKeepsEarlierRunsAndTheFirstEntryIsNeverARepeat) {
  const LogEntry e = pulse(7, "A", "00:00:00.007");
  ASSERT_TRUE(append(e));
  // A new run: same file, empty memory.
  auto next_run = std::make_shared<SharedState>(Shared::make_for(dir_ / "valdrin"));
  {
    std::lock_guard lock(next_run->mutex);
    // The new run reads nothing back from the file, so this line, equal to the file's last, is
    // still stored.
    EXPECT_TRUE(append_log_entry(next_run->data, e));
  }
  EXPECT_EQ(event_log_json(*next_run), "[" + log_entry_json(e) + "]");
  EXPECT_EQ(file(), log_entry_json(e) + "\n" + log_entry_json(e) + "\n");
}

TEST_F(PassageLog, FileErrorLosesOnlyTheLine) {
  // With the folder gone every open fails, yet append still reports the entry as stored.
  fs::remove_all(dir_ / "logs");  // the folder is gone: every open fails
  EXPECT_TRUE(append(pulse(1, "A")));
  EXPECT_TRUE(append(pulse(2, "A")));
  EXPECT_EQ(shared_->data.events.size(), 2u);
  EXPECT_FALSE(fs::exists(shared_->data.log_path));

  bool ok = true;
  const auto error = command("clear_event_log", &ok);
  EXPECT_FALSE(ok);
  // The command answers with the system's error text, yet memory is emptied.
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(command("get_event_log"), json::array()) << "memory is cleared even when the file is not";

  fs::create_directories(dir_ / "logs");
  // Nothing keeps the failure: once the folder exists again the next append opens the file.
  EXPECT_TRUE(append(pulse(3, "A")));
  EXPECT_EQ(file(), log_entry_json(pulse(3, "A")) + "\n") << "later entries try the file again";
}

// Network clients may hold every descriptor the process has: the passage log writes its
// lines all the same, the first one included.
TEST_F(PassageLog, LinesAreWrittenWhileNoDescriptorIsFree) {
  {
    // Descriptors are held until none is free (EMFILE) and are given back when this scope ends;
    // every append inside it must still write its line.
    test::DescriptorsTaken exhausted;
    ASSERT_EQ(exhausted.shortage, EMFILE);
    for (std::uint64_t ticks = 1; ticks <= 3; ++ticks) EXPECT_TRUE(append(pulse(ticks, "A")));
  }
  EXPECT_EQ(file(), log_entry_json(pulse(1, "A")) + "\n" + log_entry_json(pulse(2, "A")) + "\n" +
                        log_entry_json(pulse(3, "A")) + "\n");
}

// The file is held open between lines, yet another program may delete or replace it:
// the next line goes to the file the path names then.
TEST_F(PassageLog, FileDeletedOrReplacedBetweenLinesIsOpenedAgain) {
  const fs::path path = shared_->data.log_path;
  ASSERT_TRUE(append(pulse(1, "A")));
  // After a delete the next line makes a new file holding only itself.
  fs::remove(path);
  ASSERT_TRUE(append(pulse(2, "A")));
  EXPECT_EQ(file(), log_entry_json(pulse(2, "A")) + "\n");
  fs::rename(path, dir_ / "moved.jsonl");
  std::ofstream(path) << "kept\n";
  ASSERT_TRUE(append(pulse(3, "A")));
  EXPECT_EQ(file(), "kept\n" + log_entry_json(pulse(3, "A")) + "\n");
  EXPECT_EQ(read_file(dir_ / "moved.jsonl"), log_entry_json(pulse(2, "A")) + "\n");
}

// A write that fails, at the open, at the first byte or half-way through the line: the
// file keeps whole lines only, the application log gets an ERROR line, and the entry
// stays in memory.
TEST_F(PassageLog, FailedWriteLeavesNoTornLineAndIsLogged) {
  // Failures are reported to this application log; count_errors counts its "][ERROR] " markers.
  app_log::install(dir_ / "applog");
  const auto app_log_text = [&] { return read_file(dir_ / "applog" / "fichierlog.txt.log"); };
  const auto count_errors = [&] {
    const std::string text = app_log_text();
    std::size_t n = 0;
    for (auto at = text.find("][ERROR] "); at != std::string::npos; at = text.find("][ERROR] ", at + 1)) ++n;
    return n;
  };
  struct Case {
    const char* what;
    std::function<void(Shared&)> break_file;
    std::function<void()> repair;
  };
  // A file-size limit a few bytes past the end makes the kernel take only part of a line.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto limit_size_to = [&](std::uintmax_t bytes) {
    // SIGXFSZ is ignored so that passing the limit makes the write fail short instead of ending
    // the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  };
  const fs::path good = shared_->data.log_path;
  // /dev/full refuses every write with ENOSPC; the limit ten bytes past the current size lets the
  // kernel take only part of the next line.
  const std::vector<Case> cases = {
      {"folder missing", [&](Shared&) { fs::remove_all(good.parent_path()); },
       [&] { fs::create_directories(good.parent_path()); }},
      {"device full", [&](Shared& s) { s.log_path = "/dev/full"; }, [&] { shared_->data.log_path = good; }},
      {"short write", [&](Shared&) { limit_size_to(fs::file_size(good) + 10); },
       [&] { setrlimit(RLIMIT_FSIZE, &saved); }},
  };
  std::uint64_t ticks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Remade on each case because the folder-missing case removes it.
    fs::create_directories(good.parent_path());
    // Whole lines first, longer than the application log will be, so that a size limit
    // past their end leaves room for its ERROR line.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(append(pulse(++ticks, "A")));
    const std::string before = file();
    const auto errors_before = count_errors();
    const auto kept = shared_->data.events.size();
    {
      std::lock_guard lock(shared_->mutex);
      c.break_file(shared_->data);
    }
    EXPECT_TRUE(append(pulse(++ticks, "B")));
    c.repair();
    EXPECT_EQ(shared_->data.events.size(), kept + 1) << "the entry stays in memory";
    // With the folder gone the file does not exist and reads as empty; otherwise it must equal its
    // earlier text, with no part of the B line left behind.
    EXPECT_EQ(file(), std::string(c.what) == "folder missing" ? "" : before) << "whole lines only";
    // Each failed write adds exactly one ERROR line.
    EXPECT_EQ(count_errors(), errors_before + 1) << app_log_text();
    EXPECT_TRUE(append(pulse(++ticks, "C")));
    // The C line, with its newline, must be the file's last bytes, whole after the repair.
    EXPECT_EQ(file().substr(file().size() - log_entry_json(pulse(ticks, "C")).size() - 1),
              log_entry_json(pulse(ticks, "C")) + "\n")
        << "the next entry is written whole";
  }
  // Uninstalled so later tests do not log into this test's folder.
  app_log::uninstall();
}

TEST_F(PassageLog, CommandsReadAndEmptyBothCopies) {
  EXPECT_EQ(command("get_event_log"), json::array());
  bool ok = false;
  // Clearing when the file does not exist yet creates it, empty, and answers null.
  EXPECT_EQ(command("clear_event_log", &ok), nullptr) << "creates the missing file";
  EXPECT_TRUE(ok);
  EXPECT_TRUE(fs::exists(shared_->data.log_path));
  EXPECT_EQ(file(), "");

  // 2050 entries in all, more than the room Shared::kReservedEvents sets aside.
  for (std::uint64_t t = 0; t < 2049; ++t) ASSERT_TRUE(append(pulse(t, "N")));
  ASSERT_TRUE(append(Activation{5000, "3", 12}));
  const auto log = command("get_event_log");
  ASSERT_EQ(log.size(), 2050u) << "the reserved room is no limit";
  EXPECT_EQ(log.back(), json::parse(log_entry_json(Activation{5000, "3", 12})));
  EXPECT_EQ(log.front()["payload"]["rider"], nullptr);

  // Every line of the file is the entry that get_event_log returns at that index.
  std::istringstream lines(file());
  std::string line;
  std::size_t i = 0;
  while (std::getline(lines, line)) EXPECT_EQ(json::parse(line), log.at(i++));
  EXPECT_EQ(i, 2050u);

  EXPECT_EQ(command("clear_event_log", &ok), nullptr);
  EXPECT_EQ(command("get_event_log"), json::array());
  EXPECT_EQ(file(), "");
  // Clearing keeps at least the reserved capacity in memory.
  EXPECT_GE(shared_->data.events.capacity(), Shared::kReservedEvents);
}

TEST_F(PassageLog, CommandAnswersTheFileLinesAsOneArrayText) {
  const auto get_event_log = [&] {
    const auto answer = test::call_command(ctx_, "get_event_log");
    EXPECT_TRUE(answer.ok);
    // get_event_log answers with ready JSON text rather than a parsed value.
    EXPECT_TRUE(answer.text) << "answered as text, never parsed into a value";
    return answer.text.value_or("no answer");
  };
  EXPECT_EQ(get_event_log(), "[]");

  // The stray 0xff and the truncated 0xc3 must come out as U+FFFD in both the file and the answer.
  ASSERT_TRUE(append(PulseRow{1765720987250, "14:03:07.250", "A", "Anna \xff", "H\xc3", 7u}));
  ASSERT_TRUE(append(Activation{1765720990000, "1", 12}));
  ASSERT_TRUE(append(pulse(1765720991000, "")));
  const std::string text = get_event_log();
  const std::string first =
      "[{\"type\":\"PulseRow\",\"payload\":{\"timeTicks\":1765720987250,\"time\":\"14:03:07.250\",\"node\":\"A\","
      "\"rider\":\"Anna \xEF\xBF\xBD\",\"horse\":\"H\xEF\xBF\xBD\",\"competitionId\":7}},";
  EXPECT_EQ(text.substr(0, first.size()), first) << "keys in declared order, bytes that are not UTF-8 as U+FFFD";
  std::string lines = file(), joined = "[";
  // Joins the file's lines with commas inside brackets, the text the answer must equal byte for
  // byte.
  for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
    joined += (joined.size() > 1 ? "," : "") + lines.substr(start, end - start);
  joined += ']';
  EXPECT_EQ(text, joined) << "byte for byte the file's lines";
  // command() reads the value, which must parse to the same JSON as the text.
  EXPECT_EQ(json::parse(text), command("get_event_log")) << "a responder without text gets the same value";

  EXPECT_EQ(command("clear_event_log"), nullptr);
  EXPECT_EQ(get_event_log(), "[]");
  ASSERT_TRUE(append(Activation{1765720990000, "1", 12}));
  // After a clear the answer holds only entries appended since.
  EXPECT_EQ(get_event_log(), "[" + log_entry_json(Activation{1765720990000, "1", 12}) + "]") << "after a clear";
}

}  // namespace
}  // namespace valdrin
