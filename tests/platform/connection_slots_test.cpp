// The connection slots: a reserve for the process's own work, and no port taking them all.
#include "platform/connection_slots.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace valdrin::platform;

TEST(ConnectionSlots, ReserveIsAnEighthOfTheLimitWithinBounds) {
  EXPECT_EQ(ConnectionSlots::reserve_for(48), 24u) << "at most half";
  EXPECT_EQ(ConnectionSlots::reserve_for(1024), 256u) << "at least 256";
  EXPECT_EQ(ConnectionSlots::reserve_for(20000), 2500u);
}

// Under a limit of 1,024: 768 slots, 576 of them at most for one listener.
TEST(ConnectionSlots, OneListenerLeavesTheOtherAQuarterAndTheReserveStays) {
  ConnectionSlots all;
  ListenerSlots hub(all), web(all);
  std::vector<ConnectionSlot> held;
  while (auto slot = web.try_take(1024)) held.push_back(std::move(*slot));
  EXPECT_EQ(held.size(), 576u);
  while (auto slot = hub.try_take(1024)) held.push_back(std::move(*slot));
  EXPECT_EQ(all.in_use(), 768u);
  EXPECT_EQ(hub.in_use(), 192u);
  held.erase(held.begin());  // a connection of the web port ends
  EXPECT_EQ(web.in_use(), 575u);
  EXPECT_TRUE(hub.try_take(1024)) << "its slot is free for either";
  held.clear();
  EXPECT_EQ(all.in_use(), 0u);
  EXPECT_EQ(hub.in_use(), 0u);
}

// Under a limit of 1,024 the web port holds 576 connections; its echo route half of them.
TEST(ConnectionSlots, AShareHoldsHalfOfItsListenersSlotsAndTheRestStaysForTheOthers) {
  ConnectionSlots all;
  ListenerSlots web(all);
  SlotShare echo;
  std::vector<ConnectionSlot> held;
  for (;;) {
    auto slot = web.try_take(1024);
    ASSERT_TRUE(slot);
    if (!slot->try_join(echo, 1024)) break;  // the echo route's part is full
    held.push_back(std::move(*slot));
  }
  EXPECT_EQ(echo.in_use(), 288u);
  EXPECT_EQ(web.in_use(), 288u) << "the slot refused by the share went back";
  std::vector<ConnectionSlot> pages;
  while (auto slot = web.try_take(1024)) pages.push_back(std::move(*slot));
  EXPECT_EQ(pages.size(), 288u) << "the pages keep the other half";
  held.erase(held.begin());  // an echo connection ends: its place in the share too
  EXPECT_EQ(echo.in_use(), 287u);
  pages.pop_back();
  auto slot = web.try_take(1024);
  ASSERT_TRUE(slot);
  EXPECT_TRUE(slot->try_join(echo, 1024));
  EXPECT_FALSE(slot->try_join(echo, 1024)) << "a connection counts once";
  EXPECT_EQ(echo.in_use(), 288u);
  held.clear();
  *slot = ConnectionSlot();
  EXPECT_EQ(echo.in_use(), 0u);
}
