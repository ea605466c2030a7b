#include "main/hub.hpp"
#include "main/runtime.hpp"
#include "support/wait.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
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
