/*
 * Exercises WsHub, a bounded broadcast buffer. Each published text is stored once and shared by
 * every subscribed receiver, which gets texts in order. A receiver that falls behind the slot
 * count or the byte limit gets a HubLagged count and then resumes from the oldest text still held.
 * In-process receivers can keep client texts, or texts marked with a HubKeep kind, through such a
 * lag. Client publishers are paced by the receivers that read: each publish answers now, waiting
 * or refused, and a callback fires when a waiting text goes out, while check_stalled lets go of
 * readers that stopped. Runtime tests cover awaiting, aborting and throwing handlers.
 */
#include "main/hub.hpp"
#include "main/runtime.hpp"
#include "support/wait.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <numeric>
#include <set>
#include <thread>

namespace valdrin {
namespace {

std::string text_of(const HubReceiveResult& r) {
  auto* t = std::get_if<HubText>(&r);
  return t && *t ? **t : std::string("<none>");
}

TEST(Hub, EveryReceiverGetsEveryTextInOrderAndSharesOneCopy) {
  WsHub hub(8);
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  for (int i = 0; i < 5; ++i) hub.publish("m" + std::to_string(i));
  for (int i = 0; i < 5; ++i) {
    auto ra = a.try_receive();
    auto rb = b.try_receive();
    EXPECT_EQ(text_of(ra), "m" + std::to_string(i));
    // Comparing the pointers, not the strings, shows that both receivers hold the very same stored
    // copy.
    EXPECT_EQ(std::get<HubText>(ra).get(), std::get<HubText>(rb).get()) << "stored once, shared";
  }
  EXPECT_EQ(text_of(a.try_receive()), "<none>");
}

TEST(Hub, TextWithoutReceiverIsDroppedAndNeverSeenLater) {
  WsHub hub;
  hub.publish("lost");
  auto r = hub.subscribe();
  hub.publish("seen");
  EXPECT_EQ(text_of(r.try_receive()), "seen");
  EXPECT_EQ(text_of(r.try_receive()), "<none>");
}

// The default capacity is 1024, so publishing 1025 texts overwrites text "0" before the slow
// receiver has read it. The fast receiver reads each text at once and never lags.
TEST(Hub, LaggingReceiverLearnsHowManyItMissedAndGoesOn) {
  WsHub hub;  // capacity 1024
  auto slow = hub.subscribe();
  auto fast = hub.subscribe();
  for (int i = 0; i < 1025; ++i) {
    hub.publish(std::to_string(i));
    EXPECT_EQ(text_of(fast.try_receive()), std::to_string(i));
  }
  // A lag is reported on its own first; the receiver then goes on with the oldest text still held.
  auto r = slow.try_receive();
  ASSERT_TRUE(std::holds_alternative<HubLagged>(r));
  EXPECT_EQ(std::get<HubLagged>(r).missed, 1u);
  EXPECT_EQ(text_of(slow.try_receive()), "1") << "goes on from the oldest text still held";
  hub.publish("next");
  EXPECT_EQ(text_of(fast.try_receive()), "next");
}

// 1024 texts fill the buffer without overwriting anything, so the first read is still "0" and no
// lag is reported.
TEST(Hub, ExactlyFullBufferIsNotALag) {
  WsHub hub;
  auto r = hub.subscribe();
  for (int i = 0; i < 1024; ++i) hub.publish(std::to_string(i));
  EXPECT_EQ(text_of(r.try_receive()), "0");
}

TEST(Hub, ClosedAfterEverythingWasRead) {
  WsHub hub;
  auto r = hub.subscribe();
  hub.publish("last");
  hub.close();
  EXPECT_EQ(text_of(r.try_receive()), "last");
  EXPECT_TRUE(std::holds_alternative<HubClosed>(r.try_receive()));
}

TEST(Hub, ReceiverCountFollowsLifetimes) {
  WsHub hub;
  {
    auto a = hub.subscribe();
    auto b = std::move(a);
    // A moved-from receiver is not counted, so after the move there is still one receiver, not
    // two.
    EXPECT_EQ(hub.receiver_count(), 1u);
  }
  EXPECT_EQ(hub.receiver_count(), 0u);
}

// held_bytes counts the text bytes still stored. A text is released only when every receiver that
// was subscribed when it was published has either read it or been destroyed.
TEST(Hub, TextIsReleasedOnceEveryReceiverHasTakenItOrLeft) {
  WsHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  hub.publish(std::string(1000, 'x'));
  hub.publish(std::string(500, 'y'));
  EXPECT_EQ(hub.held_bytes(), 1500u);
  a.try_receive();
  EXPECT_EQ(hub.held_bytes(), 1500u) << "b has not taken it yet";
  b.try_receive();
  EXPECT_EQ(hub.held_bytes(), 500u);
  { auto gone = std::move(b); }
  // Destroying b drops its claim on the 500-byte text, but a has not read it yet, so it stays
  // held.
  EXPECT_EQ(hub.held_bytes(), 500u) << "a still waits for it";
  a.try_receive();
  EXPECT_EQ(hub.held_bytes(), 0u);
  auto late = hub.subscribe();
  hub.publish("z");
  { auto gone = std::move(late); }
  a.try_receive();
  EXPECT_EQ(hub.held_bytes(), 0u);
}

// Each case publishes texts of one size to a receiver that never reads. It then checks the bound
// on held bytes and whether the first read is a lag with the expected count.
TEST(Hub, BytesBeyondTheLimitMakeASlowReceiverLagAndSmallTextsKeepTheCountRule) {
  struct Case {
    std::size_t text_size;
    int published;
    std::uint64_t missed;
  };
  // Limit 128 KiB over 1024 slots: 64-byte texts keep all 1024 slots; of 16 KiB texts
  // 7 fit; a text over the limit is held alone.
  constexpr std::size_t kLimit = 128 * 1024;
  // 64-byte texts: only the slot count matters, so 1030 texts overwrite 6. 16 KiB texts: 7 fit
  // under 128 KiB and an eighth would pass it, so of 10 texts 3 are dropped. 200 KiB texts: each
  // one alone passes the limit, so of 3 texts 2 are dropped.
  for (const auto& c : {Case{64, 1024, 0}, Case{64, 1030, 6}, Case{16 * 1024, 10, 3}, Case{200 * 1024, 3, 2}}) {
    WsHub hub(1024, kLimit);
    auto slow = hub.subscribe();
    for (int i = 0; i < c.published; ++i) hub.publish(std::to_string(i) + std::string(c.text_size, ' '));
    // The held bytes may exceed the limit only by a single text that is over the limit by itself.
    // The extra 8 leaves room for the number prefix.
    EXPECT_LE(hub.held_bytes(), std::max<std::size_t>(kLimit, c.text_size + 8)) << c.text_size;
    auto r = slow.try_receive();
    if (c.missed == 0) {
      EXPECT_EQ(text_of(r).substr(0, 1), "0") << c.text_size;
    } else {
      ASSERT_TRUE(std::holds_alternative<HubLagged>(r)) << c.text_size;
      EXPECT_EQ(std::get<HubLagged>(r).missed, c.missed) << c.text_size;
      EXPECT_EQ(text_of(slow.try_receive()).substr(0, std::to_string(c.missed).size() + 1), std::to_string(c.missed) + " ");
    }
  }
}

// Ranks the three kinds of receiver: the passage-log recorder keeps client texts and passage_log
// texts through a lag, the plain in-process listener keeps only client texts, and an ordinary
// subscriber keeps nothing.
TEST(Hub, InProcessReceiverKeepsClientTextsAndItsKindThroughALagOfTheProgramsOwnTexts) {
  WsHub hub(8);
  auto recorder = hub.subscribe_in_process(HubKeep::passage_log);
  auto listener = hub.subscribe_in_process();
  auto plain = hub.subscribe();
  // A client publisher with no callback, so its first text goes out at once without waiting.
  auto client = hub.client_publisher({});
  ASSERT_EQ(client.publish(std::make_shared<const std::string>("client0")), HubPublished::now);
  // 20 texts in all, with client0 first and passage_log texts at 3 and 9. With capacity 8, texts
  // 12 to 19 remain.
  for (int i = 1; i < 20; ++i) {
    if (i == 3 || i == 9) hub.publish("pulse" + std::to_string(i), HubKeep::passage_log);
    else hub.publish("own" + std::to_string(i));
  }
  // Texts 12 to 19 are still held; 0 to 11 were overwritten.
  auto lag = recorder.try_receive();
  ASSERT_TRUE(std::holds_alternative<HubLagged>(lag));
  // Of the 12 overwritten texts, client0, pulse3 and pulse9 are kept for the recorder, so 12 - 3 =
  // 9 are missed. The kept ones come first, in their original order.
  EXPECT_EQ(std::get<HubLagged>(lag).missed, 9u) << "12 skipped, 3 of them kept";
  EXPECT_EQ(text_of(recorder.try_receive()), "client0");
  EXPECT_EQ(text_of(recorder.try_receive()), "pulse3");
  EXPECT_EQ(text_of(recorder.try_receive()), "pulse9");
  EXPECT_EQ(text_of(recorder.try_receive()), "own12");
  auto listener_lag = listener.try_receive();
  ASSERT_TRUE(std::holds_alternative<HubLagged>(listener_lag));
  // The listener keeps only client0, so 12 - 1 = 11 are missed.
  EXPECT_EQ(std::get<HubLagged>(listener_lag).missed, 11u) << "the client's text kept, not the pulses";
  EXPECT_EQ(text_of(listener.try_receive()), "client0");
  EXPECT_EQ(text_of(listener.try_receive()), "own12");
  auto plain_lag = plain.try_receive();
  ASSERT_TRUE(std::holds_alternative<HubLagged>(plain_lag));
  // The plain receiver keeps nothing, so it misses all 12 and goes straight on to own12.
  EXPECT_EQ(std::get<HubLagged>(plain_lag).missed, 12u);
  EXPECT_EQ(text_of(plain.try_receive()), "own12");
  // A kept text it takes in its turn is not given twice.
  hub.publish("pulse20", HubKeep::passage_log);
  // The rest of the buffer comes in ring order, and pulse20 arrives once, in its normal turn.
  for (int i = 13; i < 20; ++i) EXPECT_EQ(text_of(recorder.try_receive()), "own" + std::to_string(i));
  EXPECT_EQ(text_of(recorder.try_receive()), "pulse20");
  EXPECT_EQ(text_of(recorder.try_receive()), "<none>");
}

// With capacity 4, six kept texts overflow the buffer, but since every dropped text is kept for
// this receiver, it sees all six with no lag reported.
TEST(Hub, LagOfOnlyKeptTextsIsNoLag) {
  WsHub hub(4);
  auto recorder = hub.subscribe_in_process(HubKeep::passage_log);
  for (int i = 0; i < 6; ++i) hub.publish("p" + std::to_string(i), HubKeep::passage_log);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(text_of(recorder.try_receive()), "p" + std::to_string(i));
}

// Pacing: clients publish at the pace of the receivers that read.

HubText shared_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// A client publishing on the hub: it sends again only once a text that had to wait has
// gone out.
struct Client {
  // publisher is built last, through connect, because the callback it installs captures this and
  // reads name and turns, which are declared and set before it.
  explicit Client(WsHub& hub, std::string name, std::vector<std::string>* turns = nullptr)
      : name(std::move(name)), turns(turns), publisher(connect(hub)) {}
  // The callback runs when a text that had to wait goes out. It clears waiting so flood may send
  // again, and it records the client's name in turns, which shows the order in which waiting
  // clients were served.
  HubPublisher connect(WsHub& hub) {
    return hub.client_publisher([this] {
      waiting = false;
      if (turns) turns->push_back(name);
    });
  }
  // Leaves and comes back on a new connection: a text still waiting is lost with the
  // old one, and sent again.
  void reconnect(WsHub& hub) {
    // The old publisher is replaced. Taking one off sent reuses the lost text's number, so the
    // numbers the receivers see stay gapless.
    publisher = connect(hub);
    if (waiting) --sent;
    waiting = false;
  }
  // Publishes `name:<n>` (padded to `size`) until a text has to wait; how many went out now.
  int flood(std::size_t size = 0, int at_most = 5000) {
    // Counts only texts that went out at once. A waiting text ends the loop, and at_most caps the
    // number sent now.
    int now = 0;
    while (!waiting && now < at_most) {
      std::string text = name + ":" + std::to_string(sent++);
      if (text.size() < size) text.append(size - text.size(), ' ');
      const auto r = publisher.publish(shared_text(std::move(text)));
      if (r == HubPublished::waiting) waiting = true;
      else if (r == HubPublished::now) ++now;
    }
    return now;
  }
  std::string name;
  std::vector<std::string>* turns;
  HubPublisher publisher;
  bool waiting = false;
  int sent = 0;
};

// Takes what `r` holds, at most `n` texts; counts lags into `lags`.
std::vector<std::string> take(HubReceiver& r, std::size_t n, int& lags) {
  // Skips over lag results and counts them, and stops at the first result that is not a text, such
  // as an empty buffer or a closed hub.
  std::vector<std::string> got;
  while (got.size() < n) {
    auto res = r.try_receive();
    if (std::holds_alternative<HubLagged>(res)) {
      ++lags;
      continue;
    }
    auto* t = std::get_if<HubText>(&res);
    if (!t || !*t) break;
    got.push_back(**t);
  }
  return got;
}

// What each client's texts among `got` are: name -> the numbers in the order seen.
std::map<std::string, std::vector<int>> by_client(const std::vector<std::string>& got) {
  std::map<std::string, std::vector<int>> seen;
  for (const auto& t : got) {
    const auto colon = t.find(':');
    // The program's own JSON texts also contain ':', so a leading '{' marks them as not a
    // client's.
    if (colon == std::string::npos || t.front() == '{') continue;  // not a client's
    seen[t.substr(0, colon)].push_back(std::stoi(t.substr(colon + 1)));
  }
  return seen;
}

// Ten clients send 1 KiB texts faster than the two in-process receivers read them. Pacing must
// make the clients wait rather than let either receiver lag, and every client text must reach both
// receivers in order.
TEST(HubPacing, AFloodOfCommandLikeClientTextsNeverCostsTheTriggerListenerOrTheRecorderAText) {
  WsHub hub;
  auto listener = hub.subscribe_in_process();
  auto recorder = hub.subscribe_in_process(HubKeep::passage_log);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(std::make_unique<Client>(hub, "cmd" + std::to_string(i)));
  const std::string pad(960, 'x');
  int waited = 0, lags = 0;
  std::vector<std::string> heard, recorded;
  // The clients send ten texts for each three the in-process receivers take, while the
  // program's own ticker goes on; half of them come back on a new connection whenever
  // they have to wait.
  for (int round = 0; round < 3000; ++round) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      auto& c = clients[i];
      // Odd-numbered clients drop a waiting text by reconnecting; reconnect rewinds sent, so their
      // numbering stays gapless.
      if (c->waiting && i % 2 == 1) c->reconnect(hub);
      if (c->waiting) continue;
      // At most one text a round, padded to 1024 bytes. A text that has to wait sets waiting until
      // the callback clears it.
      c->flood(1024, 1);
      waited += c->waiting;
    }
    // The program's own text needs no pacing, and it is filtered out by by_client.
    hub.publish(R"({"type":"runningTime","payload":{}})");
    for (auto& t : take(listener, 3, lags)) heard.push_back(t);
    for (auto& t : take(recorder, 3, lags)) recorded.push_back(t);
  }
  for (;;) {
    auto more = take(listener, 1000, lags);
    auto more_recorded = take(recorder, 1000, lags);
    if (more.empty() && more_recorded.empty()) break;
    heard.insert(heard.end(), more.begin(), more.end());
    recorded.insert(recorded.end(), more_recorded.begin(), more_recorded.end());
  }
  EXPECT_GT(waited, 0) << "the clients had to wait";
  // No lag on either receiver: the hub never overwrote a text they had not read.
  EXPECT_EQ(lags, 0);
  for (const auto* got : {&heard, &recorded}) {
    const auto seen = by_client(*got);
    for (const auto& c : clients) {
      ASSERT_TRUE(seen.count(c->name)) << c->name;
      std::vector<int> all(c->sent);
      std::iota(all.begin(), all.end(), 0);
      // Every number from 0 to sent - 1 must appear, in order, for both receivers; a lost or
      // repeated text would break the sequence.
      EXPECT_EQ(seen.at(c->name), all) << c->name << ": every text, in order";
    }
  }
}

// Five flooders against a reader that takes one text a step. Clients over their share wait and are
// released in a fixed rotation, while a client that sends one text at a time, after its last was
// read, is never held back.
TEST(HubPacing, ClientsOverTheirShareWaitAndGoInTurnWhileOneThatSendsNowAndThenNeverWaits) {
  WsHub hub(64);  // a quarter of the hub is 16 texts, half of it 32: five flooders fit
  auto reader = hub.subscribe();
  std::vector<std::string> turns;
  std::vector<std::unique_ptr<Client>> flooders;
  for (const char* name : {"A", "B", "C", "D", "E"}) flooders.push_back(std::make_unique<Client>(hub, name, &turns));
  Client light(hub, "L");
  for (auto& f : flooders) EXPECT_GT(f->flood(), 0) << f->name;
  int lags = 0, light_waited = 0;
  std::vector<std::string> got;
  for (int step = 0; step < 600; ++step) {
    for (auto& t : take(reader, 1, lags)) got.push_back(t);
    // Each flooder sends until one of its texts has to wait, and then again only after the
    // callback has cleared waiting.
    for (auto& f : flooders) f->flood();
    // The light client sends its next text once its last one was read.
    const auto seen = by_client(got);
    // The light client sends again only once the reader has seen every text it sent so far.
    if (light.sent == 0 || (seen.count("L") && seen.at("L").size() == static_cast<std::size_t>(light.sent))) {
      light_waited += light.publisher.publish(shared_text("L:" + std::to_string(light.sent++))) != HubPublished::now;
    }
  }
  EXPECT_EQ(lags, 0);
  EXPECT_EQ(light_waited, 0) << "the light client never waits";
  EXPECT_GT(light.sent, 10);
  ASSERT_GE(turns.size(), 20u);
  // The release order repeats with period five, so each flooder gets one turn per round.
  for (std::size_t i = 0; i < turns.size(); ++i) EXPECT_EQ(turns[i], turns[i % 5]) << "turn " << i;
  EXPECT_EQ(std::set<std::string>(turns.begin(), turns.begin() + 5), (std::set<std::string>{"A", "B", "C", "D", "E"}));
  for (const auto& [name, numbers] : by_client(got)) {
    for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<int>(i)) << name;
  }
}

// Twenty clients each publish one 500-byte text to a reader that has not read yet.
TEST(HubPacing, TextsWaitingForRoomHoldAtMostTheHubsByteBoundAndGoOutFirstComeFirstServed) {
  WsHub hub(64, 4000);  // the gated backlog may hold 2000 bytes, the waiting texts 4000
  auto reader = hub.subscribe();
  std::vector<std::string> turns;
  std::vector<std::unique_ptr<Client>> clients;
  std::map<HubPublished, int> results;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<Client>(hub, "c" + std::to_string(i), &turns));
    // Each publish result is tallied by kind: gone out now, waiting, or refused.
    ++results[clients.back()->publisher.publish(shared_text(std::string(500, 'a' + i)))];
  }
  // 4 × 500 bytes fill the 2000 bytes that may go out now, and 8 × 500 fill the 4000 bytes that
  // may wait; the last 8 are refused.
  EXPECT_EQ(results[HubPublished::now], 4);
  EXPECT_EQ(results[HubPublished::waiting], 8);
  EXPECT_EQ(results[HubPublished::refused], 8);
  int lags = 0;
  EXPECT_EQ(take(reader, 100, lags).size(), 12u);
  EXPECT_EQ(lags, 0);
  // The reader gets the 4 sent at once and then the 8 waiting ones. Those were released first come
  // first served, which the callbacks record as c4 to c11.
  EXPECT_EQ(turns, (std::vector<std::string>{"c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"}));
}

// The clock is injected as a lambda over now, so check_stalled sees time move only when the test
// moves it.
TEST(HubPacing, AReaderThatStoppedStopsGatingAndLagsWhilePublishingGoesOn) {
  WsHub::Clock::time_point now{};
  // The constructor takes the clock function after the capacity and byte limit.
  WsHub hub(64, WsHub::kByteLimit, [&] { return now; });
  auto reading = hub.subscribe();
  auto stopped = hub.subscribe();
  Client sender(hub, "S");
  int lags = 0;
  std::vector<std::string> got;
  auto follow = [&] {
    for (auto& t : take(reading, 1000, lags)) got.push_back(t);
  };
  // The sender floods until a text has to wait, because the stopped reader holds every text back.
  sender.flood();
  follow();
  ASSERT_TRUE(sender.waiting) << "the stopped reader holds the sender";
  Client light(hub, "L");
  // A new client is not held back by the stopped reader: its first three texts go out at once.
  EXPECT_EQ(light.flood(0, 3), 3) << "but not a client that sends now and then";
  hub.check_stalled();
  // 600 ms without reading is not yet a stall, so the sender keeps waiting.
  now += std::chrono::milliseconds(600);
  hub.check_stalled();
  EXPECT_TRUE(sender.waiting) << "not yet a second";
  now += std::chrono::milliseconds(600);
  // At 1200 ms the reader counts as stopped, and the waiting text is let go.
  hub.check_stalled();
  EXPECT_FALSE(sender.waiting) << "let go of";
  // The sender goes on at the reading receiver's pace, far past the hub's capacity.
  for (int i = 0; i < 20; ++i) {
    // Up to 10 texts at a time, well past the 64 slots, paced only by the reading receiver.
    sender.flood(0, 10);
    follow();
  }
  EXPECT_FALSE(sender.waiting);
  EXPECT_EQ(lags, 0);
  EXPECT_EQ(by_client(got)["S"].size(), static_cast<std::size_t>(sender.sent));
  auto lagged = stopped.try_receive();
  // The stopped reader no longer holds texts back, so it is overwritten and gets a lag.
  EXPECT_TRUE(std::holds_alternative<HubLagged>(lagged)) << "the stopped reader lags";
  // Once it has caught up, it gates again: the sender waits for it.
  int stopped_lags = 0;
  // Once it has read all that is held, it gates the sender again: the sender waits until it reads
  // more.
  take(stopped, 1000, stopped_lags);
  sender.flood();
  follow();
  EXPECT_TRUE(sender.waiting);
  take(stopped, 1000, stopped_lags);
  EXPECT_FALSE(sender.waiting);
  EXPECT_EQ(stopped_lags, 0);
}

TEST(HubPacing, AReaderThatReadsSlowlyKeepsGating) {
  struct Case {
    std::size_t size;
    std::chrono::milliseconds every;  // it takes one text this often
  };
  // Small texts: one every 0.9 s; texts of 256 KiB, which a slow reader takes a second
  // longer to read: one every 1.9 s.
  for (const auto& c : {Case{10, std::chrono::milliseconds(900)}, Case{256 * 1024, std::chrono::milliseconds(1900)}}) {
    // A fresh clock and hub for each case, so stall time from one case does not carry into the
    // next.
    WsHub::Clock::time_point now{};
    WsHub hub(64, WsHub::kByteLimit, [&] { return now; });
    auto slow = hub.subscribe();
    Client sender(hub, "S");
    int lags = 0;
    // The sender fills until a text waits; then each turn the reader takes one text and the sender
    // sends again.
    sender.flood(c.size);
    take(slow, 1, lags);
    for (int i = 0; i < 20; ++i) {
      for (auto t = std::chrono::milliseconds(0); t < c.every; t += std::chrono::milliseconds(100)) {
        now += std::chrono::milliseconds(100);
        // The clock moves in 100 ms steps, with check_stalled at each one, as a periodic check
        // would run.
        hub.check_stalled();
      }
      take(slow, 1, lags);
      sender.flood(c.size);
    }
    // Reading one text per period keeps the reader from being counted as stopped, so the sender
    // keeps waiting.
    EXPECT_TRUE(sender.waiting) << c.size << ": the sender still waits for the slow reader";
    EXPECT_EQ(lags, 0) << c.size;
    // Every text sent is read: one before the loop, twenty in it, and the rest here. Nothing was
    // lost or skipped.
    EXPECT_EQ(take(slow, 1000, lags).size() + 21, static_cast<std::size_t>(sender.sent)) << c.size;
  }
}

TEST(Hub, AwaitingReceiversWakeOnPublishFromAnotherThread) {
  Runtime rt(4);
  WsHub hub;
  constexpr int kTasks = 16, kTexts = 200;
  std::vector<std::promise<std::vector<std::string>>> results(kTasks);
  // Main publishes only once every task has subscribed; a text published with no receiver would
  // never reach it.
  std::atomic<int> subscribed{0};
  for (int t = 0; t < kTasks; ++t) {
    rt.spawn([&, t]() -> asio::awaitable<void> {
      auto r = hub.subscribe();
      ++subscribed;
      std::vector<std::string> got;
      while (got.size() < kTexts) got.push_back(text_of(co_await r.receive()));
      results[t].set_value(got);
    });
  }
  while (subscribed < kTasks) std::this_thread::yield();
  // Published from the test thread while the receivers wait on the four runtime threads.
  for (int i = 0; i < kTexts; ++i) hub.publish(std::to_string(i));
  for (auto& p : results) {
    auto f = p.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto got = f.get();
    for (int i = 0; i < kTexts; ++i) ASSERT_EQ(got[i], std::to_string(i));
  }
}

TEST(Hub, ConcurrentPublishersKeepEachPublishersOrderAndLoseNothing) {
  // 65536 slots is more than the 16000 texts published, so the receiver can read them all at the
  // end with no lag.
  WsHub hub(1 << 16);
  auto r = hub.subscribe();
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) hub.publish(std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  // Texts from different threads may interleave, but each thread's own numbers must arrive in
  // order from 0.
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto s = text_of(r.try_receive());
    const auto colon = s.find(':');
    ASSERT_NE(colon, std::string::npos) << s;
    const int t = std::stoi(s.substr(0, colon));
    // Checking against next[t] also shows that no text of that thread was lost or repeated.
    ASSERT_EQ(std::stoi(s.substr(colon + 1)), next[t]++);
  }
  EXPECT_EQ(text_of(r.try_receive()), "<none>");
}

// A task waiting in receive is aborted. The wait must end with operation_aborted, the task must
// finish, and its receiver must be destroyed.
TEST(Hub, AbortingAWaitingTaskEndsItAndReleasesItsReceiver) {
  Runtime rt(2);
  WsHub hub;
  std::promise<bool> aborted;
  auto handle = rt.spawn([&]() -> asio::awaitable<void> {
    auto r = hub.subscribe();
    try {
      co_await r.receive();
      aborted.set_value(false);
    } catch (const boost::system::system_error& e) {
      aborted.set_value(e.code() == asio::error::operation_aborted);
    }
  });
  while (hub.receiver_count() == 0) std::this_thread::yield();
  // receiver_count above zero shows the task has subscribed and is about to wait, or is already
  // waiting.
  handle.abort();
  auto f = aborted.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_TRUE(test::wait_until([&] { return handle.finished(); }));
  // The receiver is released when the coroutine frame is destroyed, which may happen after
  // finished turns true, so this is waited for as well.
  EXPECT_TRUE(test::wait_until([&] { return hub.receiver_count() == 0; }));
}

TEST(Runtime, AHandlerThatThrowsEndsOnlyItselfAndItsThreadGoesOn) {
  Runtime rt(1);
  // A single thread, so the second handler can run only if the thread survives the exception
  // thrown by the first.
  asio::post(rt.executor(), [] { throw std::runtime_error("no descriptors left"); });
  std::promise<void> after;
  asio::post(rt.executor(), [&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, AbortBeforeTheNextSuspensionStopsTheTask) {
  Runtime rt(2);
  std::atomic<int> ticks{0};
  // Set when the coroutine's frame goes: after that nothing of it can run.
  auto frame_gone = std::make_shared<std::atomic<bool>>(false);
  // Its destructor runs only when the coroutine frame is destroyed, so the flag shows the frame
  // was actually freed, not merely left suspended.
  struct FrameGuard {
    std::shared_ptr<std::atomic<bool>> gone;
    ~FrameGuard() { gone->store(true); }
  };
  // The coroutine loops forever, so it ends only through the abort.
  auto handle = rt.spawn([&ticks, frame_gone]() -> asio::awaitable<void> {
    FrameGuard guard{frame_gone};
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      timer.expires_after(std::chrono::milliseconds(2));
      co_await timer.async_wait(asio::use_awaitable);
      ++ticks;
    }
  });
  ASSERT_TRUE(test::wait_until([&] { return ticks >= 3; }));
  handle.abort();
  ASSERT_TRUE(test::wait_until([&] { return handle.finished(); }));
  // finished alone does not prove the frame is gone, so the destructor's flag is waited for as
  // well.
  EXPECT_TRUE(test::wait_until([&] { return frame_gone->load(); })) << "the task's coroutine lives on";
}

}  // namespace
}  // namespace valdrin
