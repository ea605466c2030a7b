/*
 * Tests the serial port wrapper against a pseudo-terminal pair, with one end opened as the port
 * and the other as the device, so bytes, line settings, time-outs and the busy rule can be checked
 * without hardware. Each test builds its own PtyPair. Handles made by duplicate() share the opened
 * port, and the busy refusal and the exclusive mark last until the last of them is closed.
 * Failures arrive as SerialError, carrying an errno code and the system's text for it. A last test
 * checks how bare device names are turned into paths.
 */
#include "platform/serial_port.hpp"
#include "support/pty_pair.hpp"
#include "support/serial_io.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>

namespace valdrin::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::read_exactly;

// Reads the terminal's exclusive flag through TIOCGEXCL: 1 when set, 0 when clear, and -1 when the
// ioctl itself fails, so a failed query never looks like a clear mark.
int exclusive_mark(int fd) {
  int excl = -1;
  if (::ioctl(fd, TIOCGEXCL, &excl) != 0) return -1;
  return excl;
}

TEST(SerialPort, CarriesBytesBothWaysAtTheRequestedSpeed) {
  test::PtyPair pty;
  auto port = SerialPort::open(pty.dev(), 19200, 500ms);
  // The far end is opened through SerialPort too, so both directions pass through the same
  // settings the wrapper applies.
  auto device = SerialPort::open(pty.peer(), 19200, 500ms);

  termios tio{};
  ASSERT_EQ(::tcgetattr(port.native_handle(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), B19200);
  // The line must be 8 data bits with no parity, one stop bit and no hardware flow control.
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);

  // Raw: CR, LF, DLE and 0xFF pass unchanged.
  const Bytes out{0x10, 0x02, 0x0D, 0x0A, 0xFF, 'A'};
  port.write_all(out);
  port.flush();
  // The bytes must come back exactly, so no CR or LF translation and no special handling of DLE or
  // 0xFF happens on the way.
  EXPECT_EQ(read_exactly(device, out.size()), out);
  device.write_all(Bytes{'T', 'N', '\r', '\n'});
  EXPECT_EQ(read_exactly(port, 4), (Bytes{'T', 'N', '\r', '\n'}));
}

TEST(SerialPort, SpeedsWithoutAConstantAreSetToo) {
  test::PtyPair pty;
  // 31250 has no Bxxx constant in termios, so opening at it checks that speeds outside that table
  // are still set. Speed 0, which termios reads as hang-up, must instead be refused with EINVAL.
  EXPECT_NO_THROW(SerialPort::open(pty.dev(), 31250, 50ms));
  try {
    SerialPort::open(pty.dev(), 0, 50ms);
    ADD_FAILURE() << "speed 0 opened";
  } catch (const SerialError& e) {
    EXPECT_EQ(e.code(), EINVAL);
  }
}

TEST(SerialPort, ReadWaitsAtMostTheTimeOut) {
  test::PtyPair pty;
  auto port = SerialPort::open(pty.dev(), 19200, 40ms);
  std::uint8_t buf[16];
  const auto t0 = std::chrono::steady_clock::now();
  try {
    port.read(buf);
    ADD_FAILURE() << "read returned without data";
  } catch (const SerialError& e) {
    EXPECT_STREQ(e.what(), "Operation timed out");
  }
  const auto waited = std::chrono::steady_clock::now() - t0;
  // With a 40 ms time-out the read must wait at least 35 ms, allowing 5 ms of timer slack, and
  // give up well before kPatience.
  EXPECT_GE(waited, 35ms);
  EXPECT_LT(waited, test::kPatience);
}

TEST(SerialPort, HeldPortIsRefusedAsBusyUntilEveryHandleIsClosed) {
  test::PtyPair pty;
  auto first = SerialPort::open(pty.dev(), 19200, 50ms);
  auto dup = first.duplicate();
  // The duplicate is a separate handle with its own id, yet it holds the port just as the original
  // does.
  EXPECT_NE(dup.id(), first.id());

  // Any second open of the same device, even at another speed, must fail with EBUSY and the
  // system's text for that code.
  auto expect_busy = [&] {
    try {
      SerialPort::open(pty.dev(), 9600, 5ms);
      ADD_FAILURE() << "second opener got the port";
    } catch (const SerialError& e) {
      EXPECT_EQ(e.code(), EBUSY);
      EXPECT_STREQ(e.what(), "Device or resource busy");
    }
  };
  expect_busy();
  first.close();
  expect_busy();  // the duplicate still holds it
  dup.close();
  // Only once every handle is closed does a new open succeed.
  EXPECT_NO_THROW(SerialPort::open(pty.dev(), 9600, 5ms));
}

TEST(SerialPort, ExclusiveMarkIsClearedByTheLastHandle) {
  // The pty outlives our handles (socat holds the other side): a mark left behind
  // would refuse every later opener that lacks root rights.
  test::PtyPair pty;
  auto first = SerialPort::open(pty.dev(), 19200, 50ms);
  auto dup = first.duplicate();
  // The observer is opened outside SerialPort, so it can read the mark without setting or clearing
  // it.
  const int observer = ::open(pty.dev().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // root passes TIOCEXCL
  ASSERT_GE(observer, 0);
  EXPECT_EQ(exclusive_mark(observer), 1);
  first.close();
  EXPECT_EQ(exclusive_mark(observer), 1);
  dup.close();
  // The mark drops to 0 only when the duplicate, the last SerialPort handle, is closed.
  EXPECT_EQ(exclusive_mark(observer), 0);
  ::close(observer);
}

TEST(SerialPort, FailuresCarryTheSystemsDescription) {
  struct Case {
    std::string path;
    int code;
    const char* text;
  };
  // A regular file opens but is no terminal, so the terminal setup must fail with ENOTTY. A
  // missing path fails at the open with ENOENT.
  const std::string regular = testing::TempDir() + "/not-a-port.txt";
  std::ofstream(regular) << "x";
  const Case cases[] = {
      {"/dev/does-not-exist-42", ENOENT, "No such file or directory"},
      {regular, ENOTTY, "Inappropriate ioctl for device"},
  };
  for (const auto& c : cases) {
    try {
      SerialPort::open(c.path, 19200, 5ms);
      ADD_FAILURE() << c.path << " opened";
    } catch (const SerialError& e) {
      EXPECT_EQ(e.code(), c.code) << c.path;
      // what() must be the system's own text for the code, not a message of the wrapper's.
      EXPECT_STREQ(e.what(), c.text) << c.path;
    }
  }
  std::remove(regular.c_str());
}

TEST(SerialPort, PseudoTerminalRefusesDtrButOpens) {
  test::PtyPair pty;
  auto port = SerialPort::open(pty.dev(), 19200, 50ms);
  try {
    // A pseudo-terminal has no modem lines, so setting DTR fails with ENOTTY, even though the open
    // before it succeeded.
    port.set_dtr(false);
    ADD_FAILURE() << "a pty took DTR";
  } catch (const SerialError& e) {
    EXPECT_EQ(e.code(), ENOTTY);
  }
}

TEST(SerialPort, GoneDeviceFailsReadsAndWritesPromptly) {
  test::PtyPair pty;
  // The 2000 ms time-out makes waiting visible: a read or write that waited it out would fail with
  // ETIMEDOUT, which the checks below reject.
  auto port = SerialPort::open(pty.dev(), 19200, 2000ms);
  // The device goes away while our handle on the port stays open.
  pty.kill();
  std::uint8_t buf[16];
  // Neither waits for its time-out: each fails with the device's own error.
  const auto error_of = [](auto&& call) -> std::optional<int> {
    try {
      call();
    } catch (const SerialError& e) {
      return e.code();
    }
    return std::nullopt;
  };
  const auto read_error = error_of([&] { port.read(buf); });
  const auto write_error = error_of([&] { port.write_all(Bytes{1, 2, 3}); });
  ASSERT_TRUE(read_error) << "the read succeeded";
  EXPECT_NE(*read_error, ETIMEDOUT);
  ASSERT_TRUE(write_error) << "the write succeeded";
  EXPECT_NE(*write_error, ETIMEDOUT);
}

}  // namespace
}  // namespace valdrin::platform

namespace valdrin {
namespace {

TEST(SerialPortName, BareDeviceNamesOpenUnderDev) {
  const std::pair<const char*, const char*> cases[] = {
      {"ttyUSB0", "/dev/ttyUSB0"},         {"ttyACM1", "/dev/ttyACM1"},
      {"/dev/ttyS0", "/dev/ttyS0"},        {"/tmp/valdrin/dev", "/tmp/valdrin/dev"},
      {"../ttyUSB0", "../ttyUSB0"},        {"", ""},
  };
  // device_path prefixes /dev/ only to a bare name. A name with a slash, whether relative or
  // absolute, comes back unchanged, and so does the empty string.
  for (const auto& [name, path] : cases) EXPECT_EQ(platform::SerialPort::device_path(name), path) << name;
}

}  // namespace
}  // namespace valdrin
