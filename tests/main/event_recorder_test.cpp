/*
 * Tests the event recorder, which reads hub texts into OutputSeen or PulseSeen inputs. An output
 * sets the context (competition, rider, horse) or records an Activation, and a pulse records a
 * PulseRow that carries the current context. The table test feeds texts straight into
 * record_output and record_pulse and compares the passage log, one JSON line per event. The second
 * test runs run_event_recorder on a hub that is too small and checks that it logs the lag and
 * keeps recording afterwards.
 */
#include "main/app_log.hpp"
#include "main/event_recorder.hpp"
#include "main/passage_log.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace valdrin {
namespace {

namespace fs = std::filesystem;
// A fixed "now" in milliseconds, passed to every record call, so that rows whose time falls back
// to now have a predictable timeTicks and time.
constexpr std::uint64_t kNow = 1765720990000;

// read_recorder_input gives a variant. Texts that are neither an output nor a pulse match neither
// branch and change nothing.
void feed(SharedState& shared, std::string_view text) {
  const auto input = read_recorder_input(text);
  if (const auto* o = std::get_if<OutputSeen>(&input)) record_output(shared, *o, kNow);
  else if (const auto* p = std::get_if<PulseSeen>(&input)) record_pulse(shared, *p, kNow);
}

// The passage log after a sequence of hub texts, one entry a line.
std::string log_after(const std::vector<std::string>& texts, SharedState& shared) {
  // The context that outputs set lives in shared, so texts must be fed in order: a pulse carries
  // only what earlier outputs left behind.
  for (const auto& t : texts) feed(shared, t);
  std::string out;
  for (const auto& e : shared.data.events) out += log_entry_json(e) + "\n";
  return out;
}

class EventRecorder : public ::testing::Test {
 protected:
  test::TempDir dir_{"valdrin-recorder"};
};

// An output that sets all three context fields, used to show what later texts keep or clear.
const std::string kContext = R"({"type":"output","payload":{"competitionId":12,"rider":"R","horse":"H"}})";

TEST_F(EventRecorder, OutputsSetTheContextThatPulsesCarry) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::string log;
  };
  // The time field is timeTicks read as a time of day. For example 90061001 ms is one day plus
  // 3661001 ms, which gives "01:01:01.001". Each output replaces the whole context: a field it
  // lacks, or a competitionId that is not a non-negative integer (text, 12.5, 1e3, -1, -0),
  // becomes null. A pulse whose payload is missing is ignored, but one whose payload is null is
  // recorded with an empty node and the time of now.
  const std::vector<Case> cases{
      {"context copied into the pulse",
       {kContext, R"({"type":"pulse","payload":{"timeTicks":90061001,"node":"A"}})"},
       R"({"type":"PulseRow","payload":{"timeTicks":90061001,"time":"01:01:01.001","node":"A","rider":"R","horse":"H","competitionId":12}})"
       "\n"},
      {"activation with the competition of the same message",
       {R"({"type":"output","payload":{"competitionId":7,"nodeActivated":"1"}})"},
       R"({"type":"Activation","payload":{"timeTicks":1765720990000,"kind":"1","competitionId":7}})"
       "\n"},
      {"nodeActivated that is no text",
       {R"({"type":"output","payload":{"nodeActivated":1}})"}, ""},
      {"output without rider clears it",
       {kContext, R"({"type":"output","payload":{"competitionId":12,"horse":"H"}})", R"({"type":"pulse","payload":{"timeTicks":5,"node":"B"}})"},
       R"({"type":"PulseRow","payload":{"timeTicks":5,"time":"00:00:00.005","node":"B","rider":null,"horse":"H","competitionId":12}})"
       "\n"},
      {"competitionId as text, fraction, exponent or negative clears it",
       {kContext, R"({"type":"output","payload":{"competitionId":"12","rider":"R"}})", R"({"type":"pulse","payload":{"timeTicks":1,"node":"1"}})",
        R"({"type":"output","payload":{"competitionId":12.5,"rider":"R"}})", R"({"type":"pulse","payload":{"timeTicks":2,"node":"1"}})",
        R"({"type":"output","payload":{"competitionId":1e3,"rider":"R"}})", R"({"type":"pulse","payload":{"timeTicks":3,"node":"1"}})",
        R"({"type":"output","payload":{"competitionId":-1,"rider":"R"}})", R"({"type":"pulse","payload":{"timeTicks":4,"node":"1"}})",
        kContext, R"({"type":"output","payload":{"competitionId":-0,"rider":"R"}})", R"({"type":"pulse","payload":{"timeTicks":5,"node":"1"}})"},
       R"({"type":"PulseRow","payload":{"timeTicks":1,"time":"00:00:00.001","node":"1","rider":"R","horse":null,"competitionId":null}})"
       "\n"
       R"({"type":"PulseRow","payload":{"timeTicks":2,"time":"00:00:00.002","node":"1","rider":"R","horse":null,"competitionId":null}})"
       "\n"
       R"({"type":"PulseRow","payload":{"timeTicks":3,"time":"00:00:00.003","node":"1","rider":"R","horse":null,"competitionId":null}})"
       "\n"
       R"({"type":"PulseRow","payload":{"timeTicks":4,"time":"00:00:00.004","node":"1","rider":"R","horse":null,"competitionId":null}})"
       "\n"
       R"({"type":"PulseRow","payload":{"timeTicks":5,"time":"00:00:00.005","node":"1","rider":"R","horse":null,"competitionId":null}})"
       "\n"},
      {"output without payload changes nothing",
       {kContext, R"({"type":"output"})", R"({"type":"pulse","payload":{"timeTicks":1,"node":"A"}})"},
       R"({"type":"PulseRow","payload":{"timeTicks":1,"time":"00:00:00.001","node":"A","rider":"R","horse":"H","competitionId":12}})"
       "\n"},
      {"output with a payload that is no object clears all",
       {kContext, R"({"type":"output","payload":5})", R"({"type":"pulse","payload":{"timeTicks":1,"node":"A"}})"},
       R"({"type":"PulseRow","payload":{"timeTicks":1,"time":"00:00:00.001","node":"A","rider":null,"horse":null,"competitionId":null}})"
       "\n"},
      {"pulse with a null payload: empty node, now",
       {R"({"type":"pulse","payload":null})"},
       R"({"type":"PulseRow","payload":{"timeTicks":1765720990000,"time":)" "\"" + std::string("14:03:10.000") +
           R"(","node":"","rider":null,"horse":null,"competitionId":null}})"
           "\n"},
      {"node that is a number is stored empty; bad timeTicks mean now",
       {R"({"type":"pulse","payload":{"timeTicks":"5","node":3}})", R"({"type":"pulse","payload":{"timeTicks":-5,"node":"x"}})",
        R"({"type":"pulse","payload":{"timeTicks":-0,"node":"y"}})"},
       R"({"type":"PulseRow","payload":{"timeTicks":1765720990000,"time":"14:03:10.000","node":"","rider":null,"horse":null,"competitionId":null}})"
       "\n"
       R"({"type":"PulseRow","payload":{"timeTicks":1765720990000,"time":"14:03:10.000","node":"x","rider":null,"horse":null,"competitionId":null}})"
       "\n"
       R"({"type":"PulseRow","payload":{"timeTicks":1765720990000,"time":"14:03:10.000","node":"y","rider":null,"horse":null,"competitionId":null}})"
       "\n"},
      {"other cases of the type, other types, no JSON: ignored",
       {R"({"type":"Pulse","payload":{}})", R"({"type":"OUTPUT","payload":{"rider":"X"}})", R"({"type":"cmd","payload":{}})",
        R"({"type":"pulse"})", R"([1,2])", "not json", "", R"({"type":5,"payload":{}})"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh SharedState for each case, so no context or event from an earlier case leaks into
    // the next one.
    SharedState shared(Shared::make_for(dir_ / "valdrin"));
    EXPECT_EQ(log_after(c.texts, shared), c.log);
  }
}

TEST_F(EventRecorder, RunsOnTheHubAndSurvivesALag) {
  app_log::install(dir_.path());
  // Room for four texts only, so publishing seven before the recorder runs forces a lag.
  auto hub = std::make_shared<WsHub>(4);
  auto shared = std::make_shared<SharedState>(Shared::make_for(dir_ / "valdrin"));
  asio::io_context io;
  // The coroutine does nothing until the io_context runs. The first poll lets it subscribe before
  // anything is published, since a hub drops texts that no receiver is there to get.
  asio::co_spawn(io, run_event_recorder(hub, shared), asio::detached);
  io.poll();
  hub->publish(kContext);
  for (int i = 1; i <= 6; ++i) hub->publish(R"({"type":"pulse","payload":{"timeTicks":)" + std::to_string(i) + R"(,"node":"A"}})");
  // This one poll drains everything that queued up while the recorder was not running.
  io.poll();
  // Capacity 4: the context and the first two pulses were overwritten before it ran.
  ASSERT_EQ(shared->data.events.size(), 4u);
  // Of the seven texts, the hub still holds pulses 3 to 6, so the first recorded row has ticks 3
  // and no rider: the output that set the context was overwritten.
  EXPECT_EQ(std::get<PulseRow>(shared->data.events.front()).time_ticks, 3u);
  EXPECT_EQ(std::get<PulseRow>(shared->data.events.front()).rider, std::nullopt);
  // A fresh context followed by a pulse shows that recording goes on normally after the lag.
  hub->publish(kContext);
  hub->publish(R"({"type":"pulse","payload":{"timeTicks":7,"node":"A"}})");
  io.poll();
  ASSERT_EQ(shared->data.events.size(), 5u);
  EXPECT_EQ(std::get<PulseRow>(shared->data.events.back()).rider, "R") << "goes on after the lag";
  app_log::uninstall();
  const std::string log = test::read_file(dir_ / "fichierlog.txt.log");
  // The three lost texts are the context and pulses 1 and 2, and the recorder logs that count as a
  // warning.
  EXPECT_NE(log.find("[WARN] ⚠️ event recorder fell behind the hub: 3 messages missed"), std::string::npos) << log;
}

}  // namespace
}  // namespace valdrin
