// What the connections may hold together, and when the memory they freed goes back.
#include "ws/freed_memory.hpp"
#include "ws/message_memory.hpp"

#include <gtest/gtest.h>

using namespace valdrin::ws;
using namespace std::chrono_literals;

TEST(MessageMemory, PartsShareOneBound) {
  MessageMemory pool(100);
  MessageMemory::Share a(pool), b(pool);
  EXPECT_TRUE(a.resize(60));
  EXPECT_FALSE(b.resize(50)) << "over the bound together";
  EXPECT_EQ(b.bytes(), 0u);
  EXPECT_TRUE(b.resize(40));
  EXPECT_TRUE(a.resize(10)) << "shrinking always succeeds";
  EXPECT_TRUE(b.resize(90));
  EXPECT_EQ(pool.in_use(), 100u);
  {
    MessageMemory::Share gone(pool);
    EXPECT_FALSE(gone.resize(1));
  }
  b.resize(0);
  EXPECT_EQ(pool.in_use(), 10u);
}

TEST(FreedBurst, HandsBackOncePerBurstAfterAQuietSecond) {
  FreedBurst burst;
  const auto t0 = FreedBurst::Clock::time_point{} + 100s;
  EXPECT_FALSE(burst.add(FreedBurst::kBurstBytes / 2, t0)) << "not a burst yet";
  EXPECT_TRUE(burst.add(FreedBurst::kBurstBytes / 2, t0 + 100ms)) << "a burst: ask again a second later";
  EXPECT_FALSE(burst.add(FreedBurst::kBurstBytes, t0 + 600ms)) << "asked once per burst";
  // Still freeing at the time it was to be handed back: later.
  const auto again = burst.due(t0 + 1100ms);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, t0 + 1600ms);
  EXPECT_FALSE(burst.due(t0 + 1600ms)) << "quiet for a second: due now";
  EXPECT_FALSE(burst.add(1024, t0 + 2s)) << "the count starts over";
}
