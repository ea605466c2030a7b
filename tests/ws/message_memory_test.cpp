// What the connections may hold together, who gives way when one needs more than is left,
// and when the memory they freed goes back.
#include "ws/freed_memory.hpp"
#include "ws/message_memory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace valdrin::ws;
using namespace std::chrono_literals;

namespace {

/// Parts of one pool, each counting the times it was refused.
struct Parts {
  // Every Share is made on the one pool and counts its refusals in refused[i]. refused grows
  // before the callback is set, and the callback keeps this, so a Parts must stay where it was
  // built.
  explicit Parts(std::size_t limit, int n) : pool(limit) {
    for (int i = 0; i < n; ++i) {
      parts.push_back(std::make_unique<MessageMemory::Share>(pool));
      refused.push_back(0);
      parts.back()->on_refused([this, i] { ++refused[i]; });
    }
  }
  MessageMemory::Share& operator[](int i) { return *parts[i]; }
  MessageMemory pool;
  std::vector<std::unique_ptr<MessageMemory::Share>> parts;
  std::vector<int> refused;
};

}  // namespace

// 60 and 40 fill the limit of 100 exactly and both are granted, so the pool may be filled up to
// its bound.
TEST(MessageMemory, PartsShareOneBound) {
  Parts p(100, 2);
  EXPECT_TRUE(p[0].resize(60));
  EXPECT_TRUE(p[1].resize(40));
  EXPECT_EQ(p.pool.in_use(), 100u);
  EXPECT_TRUE(p[0].resize(10)) << "shrinking always succeeds";
  // Part 0 went down to 10, which left 90 for part 1: 10 + 90 = 100.
  EXPECT_TRUE(p[1].resize(90));
  EXPECT_EQ(p.pool.in_use(), 100u);
  p.parts[1].reset();
  EXPECT_EQ(p.pool.in_use(), 10u) << "a part is given back when it goes";
  EXPECT_EQ(p.refused, (std::vector<int>{0, 0}));
}

TEST(MessageMemory, ThePartHeldLongestGivesWay) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::size_t>> held;  // part, bytes, in this order
    int asks;
    std::size_t bytes;
    bool granted;
    std::vector<int> refused;
    std::size_t in_use;
  };
  // The first case traced: 60 and 30 hold 90 of 100, and part 2 asks for 50 with only 10 free.
  // Part 0 is refused and loses its 60, leaving 30 + 50 = 80 in use. In the fifth case part 0
  // grows to 40 yet stays the oldest, so part 1's ask for 80 takes part 0's 40 from it.
  const std::vector<Case> cases{
      {"a newcomer: the oldest holder gives way", {{0, 60}, {1, 30}}, 2, 50, true, {1, 0, 0}, 80},
      {"it gives way whatever its size", {{0, 10}, {1, 80}}, 2, 15, true, {1, 0, 0}, 95},
      {"as many as needed, oldest first", {{0, 30}, {1, 30}, {2, 30}}, 3, 70, true, {1, 1, 0, 0}, 100},
      {"the one held longest asks for more: refused itself", {{0, 60}, {1, 40}}, 0, 70, false, {0, 0}, 100},
      {"a part that grows keeps its age", {{0, 20}, {1, 30}, {0, 40}}, 1, 80, true, {1, 0}, 80},
      {"a part that let go is new again", {{0, 20}, {1, 30}, {0, 0}, {0, 40}}, 2, 40, true, {0, 1, 0}, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts p(100, static_cast<int>(c.refused.size()));
    for (const auto& [part, bytes] : c.held) ASSERT_TRUE(p[part].resize(bytes));
    // A part that is itself held longest is refused without its own counter moving, as the fourth
    // case shows.
    EXPECT_EQ(p[c.asks].resize(c.bytes), c.granted);
    EXPECT_EQ(p.refused, c.refused);
    EXPECT_EQ(p.pool.in_use(), c.in_use);
  }
}

TEST(MessageMemory, APartTakenBackOnlyShrinks) {
  Parts p(100, 2);
  ASSERT_TRUE(p[0].resize(70));
  ASSERT_TRUE(p[1].resize(60));
  // 70 + 60 would be 130, so part 0, the older, is taken back and part 1 gets its 60, leaving 60
  // in use.
  ASSERT_EQ(p.refused[0], 1);
  EXPECT_EQ(p[0].bytes(), 0u) << "its bytes went to the other";
  EXPECT_FALSE(p[0].resize(10)) << "its connection is closing: no more for it";
  EXPECT_TRUE(p[0].resize(0));
  p.parts[0].reset();
  EXPECT_EQ(p.pool.in_use(), 60u) << "nothing given back twice";
  EXPECT_EQ(p.refused, (std::vector<int>{1, 0}));
}

TEST(FreedBurst, HandsBackOncePerBurstAfterAQuietSecond) {
  FreedBurst burst;
  const auto t0 = FreedBurst::Clock::time_point{} + 100s;
  // Half of kBurstBytes is not yet a burst. The second half, 100 ms later, makes one, and add
  // reports that only once.
  EXPECT_FALSE(burst.add(FreedBurst::kBurstBytes / 2, t0)) << "not a burst yet";
  EXPECT_TRUE(burst.add(FreedBurst::kBurstBytes / 2, t0 + 100ms)) << "a burst: ask again a second later";
  EXPECT_FALSE(burst.add(FreedBurst::kBurstBytes, t0 + 600ms)) << "asked once per burst";
  // Still freeing at the time it was to be handed back: later.
  const auto again = burst.due(t0 + 1100ms);
  // The last add came at 600 ms, so a check at 1100 ms is put off to one quiet second after it, at
  // 1600 ms.
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, t0 + 1600ms);
  EXPECT_FALSE(burst.due(t0 + 1600ms)) << "quiet for a second: due now";
  EXPECT_FALSE(burst.add(1024, t0 + 2s)) << "the count starts over";
}
