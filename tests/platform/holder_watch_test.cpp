// The holder watch: a walk's answer is kept until another program opens or closes the
// port, and this process's own openings do not count as another's.
#include "platform/holder_watch.hpp"
#include "platform/serial_port.hpp"
#include "support/fake_proc.hpp"
#include "support/port_holder.hpp"
#include "support/pty_pair.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace valdrin::platform {
namespace {

using namespace std::chrono_literals;
using Held = std::vector<bool>;

// Walks here look at a made-up tree, so a walk shows itself by its answer: the real
// openings only tell the watch when to look again.
TEST(HolderWatch, KeepsAnAnswerUntilAnotherProgramOpensOrClosesThePort) {
  test::PtyPair pty;
  test::FakeProc proc;
  HolderWatch watch(proc.root());
  EXPECT_EQ(watch.held({pty.dev()}), Held{false});
  proc.hold(4242, 3, pty.dev_target());
  EXPECT_EQ(watch.held({pty.dev()}), Held{false}) << "the first walk's answer";

  test::PortHolder other(pty.dev(), test::HoldMode::no_lock);
  EXPECT_EQ(watch.held({pty.dev()}), Held{true}) << "an opening sends it back to a walk";
  proc.drop(4242);
  EXPECT_EQ(watch.held({pty.dev()}), Held{true});
  other.stop();
  EXPECT_EQ(watch.held({pty.dev()}), Held{false}) << "so does a close";
  EXPECT_EQ(watch.held({pty.peer(), "/dev/valdrin-no-such-port"}), (Held{false, false}));
}

TEST(HolderWatch, AnOldAnswerIsGivenAtOnceWhileAWalkInTheBackgroundLooksAgain) {
  test::PtyPair pty;
  test::FakeProc proc;
  HolderWatch watch(proc.root(), 50ms);
  EXPECT_EQ(watch.held({pty.dev()}), Held{false});
  proc.hold(4242, 3, pty.dev_target());
  proc.add_gate(4243);  // the background walk waits here
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(watch.held({pty.dev()}), Held{false}) << "the old answer";
  EXPECT_EQ(watch.held({pty.dev()}), Held{false}) << "not waiting for the walk";
  proc.open_gate();
  EXPECT_TRUE(test::wait_until([&] { return watch.held({pty.dev()}) == Held{true}; }));
}

TEST(HolderWatch, OwnOpeningsOfThePortFacilityAreNotAnotherProgramsOnes) {
  test::PtyPair pty;
  test::FakeProc proc;
  test::ScopedProcRoot root(proc.root());
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0);
  proc.hold(4242, 3, pty.dev_target());  // seen by the next walk only
  {
    auto port = SerialPort::open(pty.dev(), 19200, 5ms);
    auto write_handle = port.duplicate();
    port.close();
  }
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0) << "no walk since the first";
}

TEST(HolderWatch, AnOpeningOutsideThePortFacilityCountsAsAnotherProgramsOne) {
  test::PtyPair pty;
  test::FakeProc proc;
  test::ScopedProcRoot root(proc.root());
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0);
  proc.hold(4242, 3, pty.dev_target());
  ::close(::open(pty.dev().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  EXPECT_EQ(SerialPort::probe(pty.dev()), EBUSY);
}

// The kernel merges an event with the last one queued when the two are alike: another
// program's opening must not vanish into ours.
TEST(HolderWatch, AnOpeningWhileOursIsOpenIsAnotherProgramsOne) {
  test::PtyPair pty;
  test::FakeProc proc;
  test::ScopedProcRoot root(proc.root());
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0);
  proc.hold(4242, 3, pty.dev_target());
  int other = -1;
  {
    auto port = SerialPort::open(pty.dev(), 19200, 5ms);
    other = ::open(pty.dev().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
  }
  EXPECT_EQ(SerialPort::probe(pty.dev()), EBUSY);
  ::close(other);
}

}  // namespace
}  // namespace valdrin::platform
