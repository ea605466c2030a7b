// What a connection allows its client: idle and unfinished-message limits, pongs owed,
// write and closing deadlines. Each case is a story of events at given times, then what
// is due at a later time.
#include "ws/connection_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace valdrin::ws;
using namespace std::chrono_literals;
using Due = ConnectionRules::Due;
using Time = ConnectionRules::Time;

namespace {

// Every case starts at t0, a fixed point 1000 s past the clock's zero; the times in steps and
// checks are offsets from it, so a case reads the same whatever the real clock says.
const Time t0 = Time{} + 1000s;

// Turns a case's offset into an absolute time: at(4999ms) is t0 plus 4.999 s.
Time at(std::chrono::milliseconds ms) { return t0 + ms; }

// One event of a story: the offset it happens at, and the call it makes on the rules with that
// time. Steps run in vector order, so two steps at one offset (written then write, both at 3000
// ms) happen as listed.
struct Step {
  std::chrono::milliseconds when;
  std::function<void(ConnectionRules&, Time)> what;
};

// Each helper wraps one ConnectionRules call; pause, stop_reading and write_finished take no time,
// so their helpers drop the one given.
Step message(std::chrono::milliseconds when) { return {when, [](ConnectionRules& r, Time t) { r.message(t); }}; }
// pong_queued says whether a pong already waits; PingsAreAnsweredByOnePongAtATime shows the call
// then answers whether a new one must be queued.
Step ping(std::chrono::milliseconds when, bool pong_queued) {
  return {when, [pong_queued](ConnectionRules& r, Time t) { r.ping(pong_queued, t); }};
}
// Where a read stopped: in_frame when the bytes ended inside a frame, in_message when a text or
// binary message is under way; (true, false) is a control frame half read, (false, false) a read
// ending on a boundary.
Step decoded(std::chrono::milliseconds when, bool in_frame, bool in_message) {
  return {when, [=](ConnectionRules& r, Time t) { r.decoded(in_frame, in_message, t); }};
}
Step pause(std::chrono::milliseconds when) { return {when, [](ConnectionRules& r, Time) { r.pause(); }}; }
Step resume(std::chrono::milliseconds when) { return {when, [](ConnectionRules& r, Time t) { r.resume(t); }}; }
Step stop_reading(std::chrono::milliseconds when) { return {when, [](ConnectionRules& r, Time) { r.stop_reading(); }}; }
Step write(std::chrono::milliseconds when) { return {when, [](ConnectionRules& r, Time t) { r.write_started(t); }}; }
// pong_left says a newer pong still waits as this write ends, as with a client that keeps pinging
// while writes crawl.
Step written(std::chrono::milliseconds when, bool pong_left = false) {
  return {when, [pong_left](ConnectionRules& r, Time) { r.write_finished(pong_left); }};
}
// quick picks the short closing wait: one second after close_written instead of a write time-out.
Step close(std::chrono::milliseconds when, bool quick) {
  return {when, [quick](ConnectionRules& r, Time t) { r.close_queued(t, quick); }};
}
Step close_written(std::chrono::milliseconds when) {
  return {when, [](ConnectionRules& r, Time t) { r.close_written(t); }};
}

// The checks run after all the steps, in the order listed, each asking due() at its own offset.
struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::pair<std::chrono::milliseconds, Due>> then;
};

// The echo route's limits: the defaults plus a 5 s idle limit, which the hub's defaults lack.
SessionLimits echo_limits() {
  SessionLimits limits;  // writes 10 s, unfinished messages 10 s
  limits.idle_timeout = 5s;
  return limits;
}

// A fresh ConnectionRules per case, made at t0, so with no steps the 5 s idle limit falls due at
// exactly 5000 ms.
void run(const SessionLimits& limits, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionRules rules(limits, t0);
    for (const auto& step : c.steps) step.what(rules, at(step.when));
    for (const auto& [when, due] : c.then) {
      EXPECT_EQ(rules.due(at(when)), due) << "at " << when.count() << " ms";
      // Nothing falls due before the deadline the rules give.
      if (due != Due::nothing) {
        // Whenever something is due, a deadline must be set and lie no later than the time
        // checked; without one the case stops here.
        ASSERT_TRUE(rules.next_deadline());
        EXPECT_LE(*rules.next_deadline(), at(when));
      }
    }
  }
}

}  // namespace

// The idle clock runs from t0 or the last whole message: message(4000ms) moves it to 4000 + 5000 =
// 9000 ms. Pings and half-read control frames leave it; a message under way swaps it for the 10 s
// message limit, 1000 + 10000 = 11000 ms; a queued close ends it.
TEST(ConnectionRules, IdleCountsMessagesNotPings) {
  run(echo_limits(), {
      {"nothing sent", {}, {{4999ms, Due::nothing}, {5000ms, Due::idle}}},
      {"pings keep nobody", {ping(1000ms, false), ping(2000ms, false), ping(4000ms, false)}, {{5000ms, Due::idle}}},
      {"a message starts the clock again", {message(4000ms)}, {{8999ms, Due::nothing}, {9000ms, Due::idle}}},
      {"an unfinished ping is no message", {decoded(1000ms, true, false)}, {{5000ms, Due::idle}}},
      {"a message under way holds the idle limit off; its own limit runs",
       {decoded(1000ms, true, true)},
       {{6000ms, Due::nothing}, {11000ms, Due::message_too_slow}}},
      {"the message done, the idle clock runs from it",
       {decoded(1000ms, true, true), message(3000ms), decoded(3000ms, false, false)},
       {{7999ms, Due::nothing}, {8000ms, Due::idle}}},
      {"no idle limit once closing", {close(1000ms, false)}, {{6000ms, Due::nothing}}},
  });
}

// With the defaults a silent client is never ended, but a read ending inside even a control frame
// still starts the 10 s limit: 1000 + 10000 = 11000 ms.
TEST(ConnectionRules, TheHubHasNoIdleLimit) {
  run(SessionLimits{}, {
      {"silent for long", {}, {{3600s, Due::nothing}}},
      {"an unfinished message still has its limit", {decoded(1000ms, true, false)}, {{11000ms, Due::message_too_slow}}},
  });
}

// The clock starts at the first read ending inside a frame; later such reads at 5000 and 9000 ms
// leave it, so it still falls due at 11000 ms. A read ending on a boundary stops it.
TEST(ConnectionRules, UnfinishedFrames) {
  run(SessionLimits{}, {
      {"each read that ends inside a frame does not restart the clock",
       {decoded(1000ms, true, true), decoded(5000ms, true, true), decoded(9000ms, true, true)},
       {{10999ms, Due::nothing}, {11000ms, Due::message_too_slow}}},
      {"a whole frame stops it", {decoded(1000ms, true, true), decoded(9000ms, false, false)}, {{20000ms, Due::nothing}}},
  });
}

// A pause stops both limits; resume starts them afresh from its own time: resumed at 20000 ms,
// idle falls due at 25000 and an unfinished message at 30000. After stop_reading a resume does
// nothing.
TEST(ConnectionRules, NotReadNoLimitRuns) {
  run(echo_limits(), {
      {"paused: neither limit runs", {decoded(1000ms, true, true), pause(2000ms)}, {{60000ms, Due::nothing}}},
      {"resumed: both start again",
       {pause(1000ms), resume(20000ms)},
       {{24999ms, Due::nothing}, {25000ms, Due::idle}}},
      {"resumed inside a message",
       {decoded(1000ms, true, true), pause(2000ms), resume(20000ms)},
       {{29999ms, Due::nothing}, {30000ms, Due::message_too_slow}}},
      {"reading over for good: a resume changes nothing", {stop_reading(1000ms), resume(2000ms)}, {{60000ms, Due::nothing}}},
  });
}

// At most one pong waits; a ping arriving while it does is answered by it. Reading is held only
// while a pong waits behind a write already started.
TEST(ConnectionRules, PingsAreAnsweredByOnePongAtATime) {
  ConnectionRules rules(SessionLimits{}, t0);
  EXPECT_TRUE(rules.ping(false, t0)) << "no pong waits: one is queued";
  EXPECT_FALSE(rules.ping(true, t0)) << "the waiting pong answers this ping too";
  EXPECT_FALSE(rules.holds_reading(true)) << "nothing is being written: the pong goes out next";
  rules.write_started(t0);
  EXPECT_FALSE(rules.holds_reading(false)) << "the pong is on its way";
  EXPECT_TRUE(rules.holds_reading(true)) << "a pong waits behind a write: the client is not read";
}

// A client that pings and never reads: the kernel may still take a little of each write
// now and then, so that no one write lasts the write time-out; the pongs owed do.
TEST(ConnectionRules, PongsOwedForTheWriteTimeOutEndTheClient) {
  // In the first case each write ends within 3 s, so none reaches the 10 s time-out, but a pong
  // has been owed since the ping at 0 ms, and at 10000 ms the client is ended. In the others each
  // pong goes out before the next ping, even after an 8 s write.
  run(SessionLimits{}, {
      {"each write finishes with a newer pong waiting",
       {ping(0ms, false), write(0ms), ping(100ms, false), written(3000ms, true), write(3000ms), ping(3100ms, false),
        written(6000ms, true), write(6000ms), ping(6100ms, false), written(9000ms, true), write(9000ms)},
       {{9999ms, Due::nothing}, {10000ms, Due::end}}},
      {"the answers taken: nothing owed",
       {ping(0ms, false), write(0ms), written(1ms), ping(5000ms, false), write(5000ms), written(5001ms)},
       {{60000ms, Due::nothing}}},
      {"a client that pings now and then and reads: each pong out before the next ping",
       {ping(0ms, false), write(0ms), written(8000ms), ping(9000ms, false), write(9000ms), written(9500ms)},
       {{20000ms, Due::nothing}}},
  });
}

// A write pending from 1000 ms ends the client at 11000. A normal close waits 10 s; a quick one
// ends 1 s after close_written, 3000 + 1000 = 4000 ms; a quick close never written falls back to
// 11000.
TEST(ConnectionRules, WritesAndTheClosingHandshake) {
  run(SessionLimits{}, {
      {"a write pending for the write time-out", {write(1000ms)}, {{10999ms, Due::nothing}, {11000ms, Due::end}}},
      {"a write done in time", {write(1000ms), written(2000ms)}, {{60000ms, Due::nothing}}},
      {"a close waits a write time-out for the answer", {close(1000ms, false), close_written(1000ms)},
       {{10999ms, Due::nothing}, {11000ms, Due::end}}},
      {"a quick close, a second once written", {close(1000ms, true), close_written(3000ms)},
       {{3999ms, Due::nothing}, {4000ms, Due::end}}},
      {"a quick close that cannot be written: the write time-out", {close(1000ms, true)}, {{11000ms, Due::end}}},
  });
}

// control_frame answers whether one more control frame is allowed: a burst of kControlFrameBurst
// at once, then one per kControlFrameInterval, 64 a second, and after 16 s quiet a full burst
// again.
TEST(ConnectionRules, ControlFramesABurstThenSixtyFourASecond) {
  struct Case {
    const char* name;
    std::vector<std::chrono::microseconds> sent;  // when each control frame came
    bool last_allowed;
  };
  const auto burst = [](std::uint32_t n, std::chrono::microseconds when) {
    return std::vector<std::chrono::microseconds>(n, when);
  };
  // A full burst at 0 us, then n frames all at `when`.
  auto burst_then = [&](std::uint32_t n, std::chrono::microseconds when) {
    auto frames = burst(ConnectionRules::kControlFrameBurst, 0us);
    frames.insert(frames.end(), n, when);
    return frames;
  };
  const std::vector<Case> cases{
      {"a burst", burst(ConnectionRules::kControlFrameBurst, 0us), true},
      {"one more at once", burst(ConnectionRules::kControlFrameBurst + 1, 0us), false},
      {"one more an interval later", burst_then(1, ConnectionRules::kControlFrameInterval), true},
      {"two more an interval later", burst_then(2, ConnectionRules::kControlFrameInterval), false},
      {"64 more a second later", burst_then(64, 1s), true},
      {"65 more a second later", burst_then(65, 1s), false},
      {"the burst again after a quiet 16 s", burst_then(ConnectionRules::kControlFrameBurst, 16s), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionRules rules(SessionLimits{}, t0);
    bool allowed = true;
    // Every frame before the last must be allowed, so each case tests only the frame that reaches
    // or passes the limit.
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      allowed = rules.control_frame(t0 + c.sent[i]);
      if (i + 1 < c.sent.size()) {
        ASSERT_TRUE(allowed) << "frame " << i;
      }
    }
    EXPECT_EQ(allowed, c.last_allowed);
  }
  // A client that pings every second, for an hour.
  ConnectionRules rules(SessionLimits{}, t0);
  // One ping a second stays well under 64 a second, so none is refused in an hour.
  for (int i = 0; i < 3600; ++i) ASSERT_TRUE(rules.control_frame(t0 + std::chrono::seconds(i)));
}
