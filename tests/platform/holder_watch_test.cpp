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
#include <functional>
#include <optional>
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

// Our own openings to write keep the answer for the next one (a panel's batches would
// walk each time otherwise); the listing, which cannot tell them from another program's
// merged into them, looks again.
TEST(HolderWatch, OwnOpeningsOfThePortFacilityAreNotAnotherProgramsOnes) {
  test::PtyPair pty;
  test::FakeProc proc;
  test::ScopedProcRoot root(proc.root());
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0);
  proc.hold(4242, 3, pty.dev_target());  // seen by the next walk only
  for (int batch = 0; batch < 3; ++batch) {
    auto port = SerialPort::open(pty.dev(), 19200, 5ms);
    auto write_handle = port.duplicate();
    port.close();
  }
  EXPECT_NO_THROW((void)SerialPort::open(pty.dev(), 19200, 5ms)) << "no walk since the first";
  EXPECT_EQ(SerialPort::probe(pty.dev()), EBUSY) << "the listing walks";
}

// A listing of ports nobody touched since the last one neither walks nor opens them.
TEST(HolderWatch, AListingOfUntouchedPortsNeitherWalksNorOpens) {
  test::PtyPair pty;
  test::FakeProc proc;
  test::ScopedProcRoot root(proc.root());
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0) << "a walk, and an opening that finds no lock";
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0) << "a walk after our own opening";
  proc.hold(4242, 3, pty.dev_target());  // seen by a walk only
  int opened = 0;
  static int* counter = nullptr;
  counter = &opened;
  detail::set_before_opening([](const std::string&) { ++*counter; });
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0) << "no walk";
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0);
  detail::set_before_opening(nullptr);
  EXPECT_EQ(opened, 0) << "no opening";
  ::close(::open(pty.dev().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  EXPECT_EQ(SerialPort::probe(pty.dev()), EBUSY) << "another program's opening and close: a walk";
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

// Another program whose opening lands between the holder check and ours: the kernel
// merges its event into ours, and only a walk can tell that two processes opened.
std::optional<test::PortHolder> g_in_between;

void open_in_between(const std::string& path) {
  if (!g_in_between) g_in_between.emplace(path, test::HoldMode::no_lock);
}

TEST(HolderWatch, AnOpeningMergedIntoOneOfOursIsSeenAtTheNextListing) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> ours;
  } cases[] = {
      {"the listing's own look at a free port", [](const std::string& p) { EXPECT_EQ(SerialPort::probe(p), 0); }},
      {"an opening to write (a panel batch, the connector)",
       [](const std::string& p) { (void)SerialPort::open(p, 19200, 5ms); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PtyPair pty;
    EXPECT_EQ(holder_watch().held({pty.dev()}), Held{false}) << "a walk's answer, kept";
    detail::set_before_opening(open_in_between);
    c.ours(pty.dev());
    detail::set_before_opening(nullptr);
    ASSERT_TRUE(g_in_between) << "nobody opened in between";
    EXPECT_EQ(SerialPort::probe(pty.dev()), EBUSY) << "the listing marks it held";
    EXPECT_EQ(SerialPort::probe(pty.dev()), EBUSY);
    g_in_between.reset();
    EXPECT_EQ(SerialPort::probe(pty.dev()), 0) << "and free once the other closed it";
  }
}

}  // namespace
}  // namespace valdrin::platform
