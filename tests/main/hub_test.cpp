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

TEST(Hub, LaggingReceiverLearnsHowManyItMissedAndGoesOn) {
  WsHub hub;  // capacity 1024
  auto slow = hub.subscribe();
  auto fast = hub.subscribe();
  for (int i = 0; i < 1025; ++i) {
    hub.publish(std::to_string(i));
    EXPECT_EQ(text_of(fast.try_receive()), std::to_string(i));
  }
  auto r = slow.try_receive();
  ASSERT_TRUE(std::holds_alternative<HubLagged>(r));
  EXPECT_EQ(std::get<HubLagged>(r).missed, 1u);
  EXPECT_EQ(text_of(slow.try_receive()), "1") << "goes on from the oldest text still held";
  hub.publish("next");
  EXPECT_EQ(text_of(fast.try_receive()), "next");
}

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
    EXPECT_EQ(hub.receiver_count(), 1u);
  }
  EXPECT_EQ(hub.receiver_count(), 0u);
}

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
  EXPECT_EQ(hub.held_bytes(), 500u) << "a still waits for it";
  a.try_receive();
  EXPECT_EQ(hub.held_bytes(), 0u);
  auto late = hub.subscribe();
  hub.publish("z");
  { auto gone = std::move(late); }
  a.try_receive();
  EXPECT_EQ(hub.held_bytes(), 0u);
}

TEST(Hub, BytesBeyondTheLimitMakeASlowReceiverLagAndSmallTextsKeepTheCountRule) {
  struct Case {
    std::size_t text_size;
    int published;
    std::uint64_t missed;
  };
  // Limit 128 KiB over 1024 slots: 64-byte texts keep all 1024 slots; of 16 KiB texts
  // 7 fit; a text over the limit is held alone.
  constexpr std::size_t kLimit = 128 * 1024;
  for (const auto& c : {Case{64, 1024, 0}, Case{64, 1030, 6}, Case{16 * 1024, 10, 3}, Case{200 * 1024, 3, 2}}) {
    WsHub hub(1024, kLimit);
    auto slow = hub.subscribe();
    for (int i = 0; i < c.published; ++i) hub.publish(std::to_string(i) + std::string(c.text_size, ' '));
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

TEST(Hub, KeepingReceiverGetsTheKeptTextsOfItsKindThatALagSkipped) {
  WsHub hub(8);
  auto recorder = hub.subscribe_keeping(HubKeep::own_pulse);
  auto plain = hub.subscribe();
  for (int i = 0; i < 20; ++i) {
    if (i == 3 || i == 9) hub.publish("pulse" + std::to_string(i), HubKeep::own_pulse);
    else if (i == 5) hub.publish("cmd" + std::to_string(i), HubKeep::command);
    else hub.publish("flood" + std::to_string(i));
  }
  // Texts 12 to 19 are still held; 0 to 11 were overwritten.
  auto lag = recorder.try_receive();
  ASSERT_TRUE(std::holds_alternative<HubLagged>(lag));
  EXPECT_EQ(std::get<HubLagged>(lag).missed, 10u) << "12 skipped, 2 of them kept";
  EXPECT_EQ(text_of(recorder.try_receive()), "pulse3");
  EXPECT_EQ(text_of(recorder.try_receive()), "pulse9");
  EXPECT_EQ(text_of(recorder.try_receive()), "flood12");
  auto plain_lag = plain.try_receive();
  ASSERT_TRUE(std::holds_alternative<HubLagged>(plain_lag));
  EXPECT_EQ(std::get<HubLagged>(plain_lag).missed, 12u);
  EXPECT_EQ(text_of(plain.try_receive()), "flood12");
  // A kept text it takes in its turn is not given twice.
  hub.publish("pulse20", HubKeep::own_pulse);
  for (int i = 13; i < 20; ++i) EXPECT_EQ(text_of(recorder.try_receive()), "flood" + std::to_string(i));
  EXPECT_EQ(text_of(recorder.try_receive()), "pulse20");
  EXPECT_EQ(text_of(recorder.try_receive()), "<none>");
}

TEST(Hub, LagOfOnlyKeptTextsIsNoLag) {
  WsHub hub(4);
  auto recorder = hub.subscribe_keeping(HubKeep::own_pulse);
  for (int i = 0; i < 6; ++i) hub.publish("p" + std::to_string(i), HubKeep::own_pulse);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(text_of(recorder.try_receive()), "p" + std::to_string(i));
}

TEST(Hub, AwaitingReceiversWakeOnPublishFromAnotherThread) {
  Runtime rt(4);
  WsHub hub;
  constexpr int kTasks = 16, kTexts = 200;
  std::vector<std::promise<std::vector<std::string>>> results(kTasks);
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
  for (int i = 0; i < kTexts; ++i) hub.publish(std::to_string(i));
  for (auto& p : results) {
    auto f = p.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto got = f.get();
    for (int i = 0; i < kTexts; ++i) ASSERT_EQ(got[i], std::to_string(i));
  }
}

TEST(Hub, ConcurrentPublishersKeepEachPublishersOrderAndLoseNothing) {
  WsHub hub(1 << 16);
  auto r = hub.subscribe();
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) hub.publish(std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto s = text_of(r.try_receive());
    const auto colon = s.find(':');
    ASSERT_NE(colon, std::string::npos) << s;
    const int t = std::stoi(s.substr(0, colon));
    ASSERT_EQ(std::stoi(s.substr(colon + 1)), next[t]++);
  }
  EXPECT_EQ(text_of(r.try_receive()), "<none>");
}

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
  handle.abort();
  auto f = aborted.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_TRUE(test::wait_until([&] { return handle.finished(); }));
  EXPECT_TRUE(test::wait_until([&] { return hub.receiver_count() == 0; }));
}

TEST(Runtime, AHandlerThatThrowsEndsOnlyItselfAndItsThreadGoesOn) {
  Runtime rt(1);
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
  struct FrameGuard {
    std::shared_ptr<std::atomic<bool>> gone;
    ~FrameGuard() { gone->store(true); }
  };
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
  EXPECT_TRUE(test::wait_until([&] { return frame_gone->load(); })) << "the task's coroutine lives on";
}

}  // namespace
}  // namespace valdrin
