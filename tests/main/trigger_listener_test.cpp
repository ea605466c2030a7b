/*
 * Tests answer_trigger, which turns a text message into a pulse message to publish, and
 * run_trigger_listener, which feeds it messages taken from a hub. Each case starts from known node
 * counters and checks two things: whether a pulse comes back, and which counter moved. A pulse
 * carries the node exactly as it arrived and, as its resends value, the counter after the
 * increment. The listener test publishes more messages than it reads, then checks both the
 * counters and the application log.
 */
#include "main/app_log.hpp"
#include "main/trigger_listener.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace valdrin {
namespace {

using nlohmann::json;

// The command name matches in any ASCII case ("TRIGGER"), but "trİgger" and "trigger " do not
// match. The node may be a string or a non-negative integer.
TEST(TriggerListener, AnswersTriggersWithACountedPulse) {
  test::TempDir dir;
  struct Case {
    const char* text;
    const char* node;        // published node; nullptr: nothing published
    unsigned counted_node;   // 0: no counter changes
  };
  // A node is counted only when, after its spaces are trimmed (U+00A0 and U+3000 included) and an
  // optional "+" is read, it is an integer from 1 to 5. Other strings are published but not
  // counted. Negatives, fractions, exponents, values above 18446744073709551615, booleans, null
  // and arrays publish nothing.
  const std::vector<Case> cases{
      {R"({"type":"cmd","payload":{"cmd":"Trigger","node":"3"}})", "3", 3},
      {R"({"type":"cmd","payload":{"cmd":"TRIGGER","node":3}})", "3", 3},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":" 3 "}})", " 3 ", 3},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":"+3"}})", "+3", 3},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":"\u00a005\u3000"}})", "\u00a005\u3000", 5},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":1},"extra":1})", "1", 1},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":18446744073709551615}})", "18446744073709551615", 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":"A"}})", "A", 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":"0"}})", "0", 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":"6"}})", "6", 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":"300"}})", "300", 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":"-3"}})", "-3", 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":"+"}})", "+", 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":""}})", "", 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":-3}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":-0}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":2.5}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":3.0}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":3e0}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":18446744073709551616}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":true}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":null}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger","node":["3"]}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger"}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trigger ","node":"3"}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trig","node":"3"}})", nullptr, 0},
      {R"({"type":"cmd","payload":{"cmd":"trİgger","node":"3"}})", nullptr, 0},
      {R"({"type":"CMD","payload":{"cmd":"trigger","node":"3"}})", nullptr, 0},
      {R"({"type":"cmd","payload":"trigger"})", nullptr, 0},
      {R"({"type":"cmd"})", nullptr, 0},
      {R"(["cmd"])", nullptr, 0},
      {"hello", nullptr, 0},
      {R"({"type":"pulse","payload":{"timeTicks":1,"node":"3","resends":"1","batteryLevel":"5","RSSI":"95"}})", nullptr, 0},
  };
  // Each case gets fresh shared state, so the counters of one case never carry into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SharedState shared(Shared::make_for(dir / "valdrin"));
    // Distinct starting values make a wrong index show. Indexes 0 to 5 exist, and only 1 to 5 are
    // counted.
    shared.data.node_counters = {0, 10, 20, 30, 40, 50};
    const auto before = shared.data.node_counters;
    const auto pulse = answer_trigger(c.text, shared, 1765720987250);
    auto expected_counters = before;
    if (c.counted_node) ++expected_counters[c.counted_node];
    EXPECT_EQ(shared.data.node_counters, expected_counters);
    if (!c.node) {
      EXPECT_FALSE(pulse);
      continue;
    }
    ASSERT_TRUE(pulse);
    // Node 3 starts at 30, so the pulse says "31". An uncounted node always sends "1".
    const auto resends = c.counted_node ? std::to_string(expected_counters[c.counted_node]) : "1";
    // The node is dumped as JSON, so the integer 3 and the string "3" give the same text.
    EXPECT_EQ(*pulse, R"({"type":"pulse","payload":{"timeTicks":1765720987250,"node":)" + json(c.node).dump() +
                          R"(,"resends":")" + resends + R"(","batteryLevel":"5","RSSI":"95"}})")
        << "five payload keys, in their order; the node as it came";
  }
}

TEST(TriggerListener, CounterWrapsAtTwoToTheThirtyTwo) {
  test::TempDir dir;
  SharedState shared(Shared::make_for(dir / "valdrin"));
  // This is the largest 32-bit value, so one more trigger wraps the counter to 0.
  shared.data.node_counters[2] = 4'294'967'295u;
  const auto pulse = answer_trigger(R"({"type":"cmd","payload":{"cmd":"trigger","node":"2"}})", shared, 1);
  ASSERT_TRUE(pulse);
  EXPECT_NE(pulse->find(R"("resends":"0")"), std::string::npos) << *pulse;
}

// Six messages are published before the listener runs again, on a hub built with 4. The listener
// answers the four it still finds and logs the two it missed.
TEST(TriggerListener, LagIsLoggedOnceAndTriggersAreStillAnswered) {
  test::TempDir dir;
  app_log::install(dir.path());
  auto hub = std::make_shared<WsHub>(4);
  auto shared = std::make_shared<SharedState>(Shared::make_for(dir / "valdrin"));

  asio::io_context io;
  asio::co_spawn(io, run_trigger_listener(hub, shared), asio::detached);
  io.poll();  // the listener subscribes and waits
  for (int i = 0; i < 6; ++i) hub->publish(R"({"type":"cmd","payload":{"cmd":"trigger","node":"1"}})");
  // This second poll lets the listener read what is left and hit the gap.
  io.poll();
  // It missed two of the six and answered the four it still found.
  EXPECT_EQ(shared->data.node_counters[1], 4u);
  app_log::uninstall();
  const auto log = test::read_file(dir / "fichierlog.txt.log");
  EXPECT_NE(log.find("[valdrin][WARN] ⚠️ software-trigger listener fell behind the hub: 2 messages missed"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace valdrin
