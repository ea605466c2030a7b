/*
 * Checks ChannelEnd over a connected Unix socket pair. Each end is opened on one socket with
 * callbacks that record payloads and close reasons, and the tests run the GLib main context until
 * those records fill. Expected payloads come from cutting each encode_failure frame with a fresh
 * FrameSplitter, so framing bytes are never compared. The cases cover order across threads, sends
 * that return while the peer reads nothing, a peer that writes and then closes, a bad length
 * header, and flush writing without the main loop.
 */
#include "main/channel_end.hpp"

#include "main/command_channel.hpp"
#include "support/main_context.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace valdrin {
namespace {

using namespace std::chrono_literals;

// Bytes written on one socket are read on the other. Nothing here closes them: each test hands
// them to a ChannelEnd or closes them with ::close.
struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
};

/// An end that keeps what comes in.
struct Received {
  // Payloads in arrival order. Each close reason is appended, so a size of one shows the end was
  // told only once.
  std::vector<std::string> payloads;
  std::vector<std::string> closed;
  // Both callbacks capture this, so a Received must outlive the end it opens. In every test it is
  // declared before that end.
  std::shared_ptr<ChannelEnd> open(int fd) {
    return ChannelEnd::open(
        fd, [this](std::string p) { payloads.push_back(std::move(p)); },
        [this](const std::string& why) { closed.push_back(why); });
  }
};

TEST(ChannelEnd, FramesFromAnyThreadArriveWholeAndInOrderEachWay) {
  SocketPair pair;
  Received at_a, at_b;
  auto a = at_a.open(pair.a);
  auto b = at_b.open(pair.b);
  // Long frames too: a big answer is read in several passes and still comes whole.
  std::vector<std::string> sent;
  // Frames 9, 19 and 29 carry 3,000,000 bytes each. The others carry i*100 bytes, with 0 for the
  // first. The fill letter cycles through 'a'..'z'.
  for (int i = 0; i < 30; ++i)
    sent.push_back(encode_failure(std::string(i % 10 == 9 ? 3'000'000 : i * 100, 'a' + i % 26)));
  // Sends from a second thread while the test thread sends on b. Delivery still happens only
  // through the main context.
  std::thread sender([&] {
    for (const auto& frame : sent) a->send(frame);
  });
  b->send(encode_failure("from b"));
  // Waits until b has all 30 frames from a and a has the single frame from b.
  ASSERT_TRUE(
      test::run_main_context_until([&] { return at_b.payloads.size() == sent.size() && at_a.payloads.size() == 1; }));
  sender.join();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // A splitter per frame gives that frame's payload, so index i checks both content and order.
    FrameSplitter splitter;
    splitter.feed(sent[i]);
    EXPECT_EQ(at_b.payloads[i], *splitter.next()) << i;
  }
  EXPECT_TRUE(at_a.closed.empty());
  EXPECT_TRUE(at_b.closed.empty());
  a->close();
  b->close();
}

TEST(ChannelEnd, ASenderNeverWaitsOnAPeerThatDoesNotRead) {
  SocketPair pair;
  Received at_a;
  auto a = at_a.open(pair.a);
  // Far more than the socket holds, handed over from a command thread while the peer
  // reads nothing and the main loop runs.
  const std::string frame = encode_failure(std::string(1 << 20, 'x'));
  constexpr int kFrames = 64;
  auto handed = std::async(std::launch::async, [&] {
    for (int i = 0; i < kFrames; ++i) a->send(frame);
  });
  // The future turns ready only after all 64 sends have returned, which they must do while nobody
  // reads pair.b.
  ASSERT_TRUE(test::run_main_context_until([&] { return handed.wait_for(0s) == std::future_status::ready; }))
      << "the sender waited on the peer";
  // Extra loop passes let the end try to write against the full socket. Nothing may be lost or
  // reordered by that.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);

  // Once the peer reads, everything comes, in order.
  Received at_b;
  // Opening b starts reading, and a's queued frames then drain through the main loop.
  auto b = at_b.open(pair.b);
  ASSERT_TRUE(test::run_main_context_until([&] { return at_b.payloads.size() == kFrames; }));
  FrameSplitter splitter;
  splitter.feed(frame);
  const auto payload = *splitter.next();
  for (const auto& p : at_b.payloads) EXPECT_EQ(p, payload);
  a->close();
  b->close();
}

TEST(ChannelEnd, APeerThatEndsIsToldOnceAndItsLastFramesAreStillRead) {
  SocketPair pair;
  Received at_a;
  auto a = at_a.open(pair.a);
  // The peer writes two frames and ends before this end's loop has run.
  const std::string last = encode_failure("cannot open the display") + encode_failure("second");
  // Raw bytes go straight onto the socket, bypassing a ChannelEnd, and the socket is closed, so a
  // sees two frames and then end of stream.
  ASSERT_EQ(::write(pair.b, last.data(), last.size()), static_cast<ssize_t>(last.size()));
  ::close(pair.b);
  // drain reads at once without the main loop. Both frames must arrive before the single close
  // notice.
  a->drain();
  ASSERT_EQ(at_a.payloads.size(), 2u);
  ASSERT_EQ(at_a.closed.size(), 1u);
  EXPECT_EQ(at_a.closed[0], "the other end closed the channel");
  // Closed: nothing more is sent or told.
  a->send(encode_failure("dropped"));
  // A closed end refuses to flush, and the send before it goes nowhere.
  EXPECT_FALSE(a->flush(100ms));
  // Running the loop must not report the close a second time.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(at_a.closed.size(), 1u);
}

TEST(ChannelEnd, AStreamThatBreaksEndsTheChannel) {
  SocketPair pair;
  Received at_a;
  auto a = at_a.open(pair.a);
  // Four bytes after a whole frame are read as the next frame's length header. The expected reason
  // names the 1073741824-byte limit.
  const std::string bad = encode_failure("fine") + std::string("\x7f\xff\xff\xff", 4);
  ASSERT_EQ(::write(pair.b, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
  ASSERT_TRUE(test::run_main_context_until([&] { return !at_a.closed.empty(); }));
  // The whole frame before the bad header is still delivered.
  EXPECT_EQ(at_a.payloads.size(), 1u);
  EXPECT_EQ(at_a.closed[0], "the channel sent a frame longer than 1073741824 bytes");
  ::close(pair.b);
}

TEST(ChannelEnd, FlushWritesWhatWaitsWithoutTheMainLoop) {
  SocketPair pair;
  Received at_a;
  auto a = at_a.open(pair.a);
  const std::string frame = encode_failure("error while running the application: cannot open the display");
  a->send(frame);
  // The main context never runs here, so flush itself must write the queued bytes within the
  // timeout. A single read then gets the whole frame.
  ASSERT_TRUE(a->flush(10s));
  std::string got(frame.size(), '\0');
  ASSERT_EQ(::read(pair.b, got.data(), got.size()), static_cast<ssize_t>(frame.size()));
  EXPECT_EQ(got, frame);
  a->close();
  ::close(pair.b);
}

}  // namespace
}  // namespace valdrin
