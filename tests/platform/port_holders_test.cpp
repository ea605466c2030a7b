// Ports that another program holds, with or without a lock: found, refused, left alone.
#include "platform/port_holders.hpp"
#include "platform/serial_port.hpp"
#include "support/port_holder.hpp"
#include "support/pty_pair.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace valdrin::platform {
namespace {

using namespace std::chrono_literals;
using test::HoldMode;
using test::PortHolder;

TEST(PortHolders, FindsOtherProcessesButNotTheFarEndOfAPseudoTerminal) {
  test::PtyPair pty;
  // socat keeps both sides of its terminals open: as the master's holder it is the
  // device, not a second reader. Our own descriptors are not "other" either.
  EXPECT_TRUE(other_port_holders(pty.dev()).empty());
  EXPECT_TRUE(other_port_holders(pty.peer()).empty());
  auto ours = SerialPort::open(pty.dev(), 19200, 50ms);
  EXPECT_TRUE(other_port_holders(pty.dev()).empty());
  ours.close();

  for (const HoldMode mode : test::kHoldModes) {
    PortHolder holder(pty.dev(), mode);
    // Found through the link socat made and through the terminal it leads to.
    EXPECT_EQ(other_port_holders(pty.dev()), std::vector<pid_t>{holder.pid()}) << hold_mode_name(mode);
    EXPECT_EQ(other_port_holders(pty.dev_target()), std::vector<pid_t>{holder.pid()}) << hold_mode_name(mode);
    EXPECT_TRUE(other_port_holders(pty.peer()).empty()) << hold_mode_name(mode);
    holder.stop();
    EXPECT_TRUE(other_port_holders(pty.dev()).empty()) << hold_mode_name(mode);
  }
  EXPECT_TRUE(other_port_holders("/dev/valdrin-no-such-port").empty());
}

TEST(PortHolders, OneWalkAnswersForEveryPort) {
  test::PtyPair free_pty, held_pty;
  test::PortHolder holder(held_pty.dev(), test::HoldMode::no_lock);
  const std::vector<std::vector<pid_t>> expected{{}, {holder.pid()}, {holder.pid()}, {}, {}};
  EXPECT_EQ(other_port_holders({free_pty.dev(), held_pty.dev(), held_pty.dev_target(), "/dev/valdrin-no-such-port",
                                held_pty.peer()}),
            expected);
}

TEST(SerialPort, PortHeldByAnotherProgramIsRefusedAndKeepsItsSettingsAndMark) {
  for (const HoldMode mode : test::kHoldModes) {
    SCOPED_TRACE(hold_mode_name(mode));
    test::PtyPair pty;
    PortHolder holder(pty.dev(), mode);
    try {
      SerialPort::open(pty.dev(), 19200, 5ms);
      ADD_FAILURE() << "opened a port that another program holds";
    } catch (const SerialError& e) {
      EXPECT_EQ(e.code(), EBUSY);
    }
    EXPECT_EQ(SerialPort::probe(pty.dev()), EBUSY);
    EXPECT_EQ(test::line_settings(pty.dev()), PortHolder::settings_of(mode));

    holder.stop();
    // Free again; a mark left on the terminal by the holder is the kernel's to enforce.
    EXPECT_EQ(SerialPort::probe(pty.dev()), 0);
    EXPECT_NO_THROW(SerialPort::open(pty.dev(), 19200, 5ms));
  }
}

TEST(SerialPort, ProbeOfAFreePortChangesNeitherSettingsNorMark) {
  test::PtyPair pty;
  {
    // Left at 38400 baud, canonical and marked by a program that has since closed it.
    PortHolder earlier(pty.dev(), HoldMode::exclusive_mark);
  }
  const auto before = test::line_settings(pty.dev());
  ASSERT_EQ(before, PortHolder::settings_of(HoldMode::exclusive_mark));
  EXPECT_EQ(SerialPort::probe(pty.dev()), 0);
  EXPECT_EQ(test::line_settings(pty.dev()), before);
  EXPECT_EQ(SerialPort::probe("/dev/valdrin-no-such-port"), ENOENT);
}

TEST(SerialPort, HeldIsDecidedFromTheErrorCode) {
  const struct {
    int code;
    bool held;
  } cases[] = {
      {EBUSY, true},  {EWOULDBLOCK, true}, {EACCES, true},  {0, false},     {ENOENT, false},
      {ENXIO, false}, {EIO, false},        {ENOTTY, false}, {EPERM, false}, {ETIMEDOUT, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_held_error(c.code), c.held) << c.code;
}

}  // namespace
}  // namespace valdrin::platform
