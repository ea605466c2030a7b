/*
 * Checks that SharedStateAccess reads and changes the Shared data inside SharedState and releases
 * its mutex after each call.
 */
#include "device/reader_shared.hpp"

#include <gtest/gtest.h>

namespace valdrin::device {
namespace {

TEST(SharedStateAccess, WorksOnTheStateAndLeavesTheLockFree) {
  SharedState state(Shared{});
  state.data.mapping["COM2"] = "inter";
  SharedStateAccess access(state);

  // Keys are tried in order and only COM2 is mapped, so the claim takes its name "inter".
  const std::string keys[] = {"C2", "2", "COM2"};
  const auto claim = access.claim_pulse(4, keys);
  EXPECT_EQ(claim.resends, 1u);
  EXPECT_EQ(claim.mapped, "inter");
  EXPECT_TRUE(state.mutex.try_lock());
  state.mutex.unlock();

  EXPECT_EQ(access.update_battery("inter", 3, 1000), 3);
  EXPECT_EQ(access.query_battery("inter"), 3);
  EXPECT_TRUE(state.mutex.try_lock());
  state.mutex.unlock();

  // Node 4 counts on to 2, while node 6, outside one to five, is not counted.
  EXPECT_EQ(access.claim_pulse(4, {}).resends, 2u);
  EXPECT_EQ(access.claim_pulse(6, {}).resends, 1u);
  EXPECT_EQ(state.data.node_counters[4], 2u);
}

}  // namespace
}  // namespace valdrin::device
