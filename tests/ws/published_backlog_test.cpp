// A client's published texts counted until the hub has let go of them.
#include "ws/published_backlog.hpp"

#include <gtest/gtest.h>

using namespace valdrin;
using ws::PublishedBacklog;

namespace {

// Each take must yield a text. A failed ASSERT ends only this helper, not the test.
void take(HubReceiver& r, int n) {
  for (int i = 0; i < n; ++i) ASSERT_TRUE(std::holds_alternative<HubText>(r.try_receive()));
}

}  // namespace

// With a bound of 4 texts the fifth puts the backlog over. The resume callback fires once the
// count falls to 2, half the bound, not at 3.
TEST(PublishedBacklog, OverTheBoundUntilHalfOfItIsTaken) {
  WsHub hub;
  auto receiver = hub.subscribe();
  auto backlog = std::make_shared<PublishedBacklog>(PublishedBacklog::Bounds{4, 1 << 20});
  int resumed = 0;
  const auto resume = [&] { ++resumed; };
  for (int i = 0; i < 4; ++i) hub.publish(backlog->track("text"));
  EXPECT_FALSE(backlog->over(resume));
  hub.publish(backlog->track("text"));
  EXPECT_TRUE(backlog->over(resume));
  EXPECT_EQ(backlog->texts(), 5u);
  take(receiver, 2);
  EXPECT_EQ(backlog->texts(), 3u);
  EXPECT_EQ(resumed, 0);
  take(receiver, 1);
  EXPECT_EQ(resumed, 1) << "resumed once the backlog is down to half";
  take(receiver, 2);
  EXPECT_EQ(resumed, 1) << "once";
  EXPECT_EQ(backlog->texts(), 0u);
  EXPECT_EQ(backlog->bytes(), 0u);
}

TEST(PublishedBacklog, CountsBytesAndLetsGoOfTextsLostToALag) {
  // The hub keeps 4 texts. Three texts of 100 bytes make 300, over the 250-byte bound though far
  // under 100 texts, so bytes alone can put the backlog over.
  WsHub hub(4);
  auto stalled = hub.subscribe();
  auto backlog = std::make_shared<PublishedBacklog>(PublishedBacklog::Bounds{100, 250});
  for (int i = 0; i < 3; ++i) hub.publish(backlog->track(std::string(100, 'x')));
  EXPECT_EQ(backlog->bytes(), 300u);
  EXPECT_TRUE(backlog->over([] {}));
  // The hub keeps its last 4 texts: the others are gone, and counted no more.
  for (int i = 0; i < 5; ++i) hub.publish("other");
  EXPECT_EQ(backlog->texts(), 0u);
  EXPECT_EQ(backlog->bytes(), 0u);
}
