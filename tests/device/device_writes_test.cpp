// Raw writes and DTR through the running connector, and one-shot panel writes.
#include "device/connector.hpp"
#include "platform/serial_port.hpp"
#include "support/byte_strings.hpp"
#include "support/device_link.hpp"
#include "support/hub_probe.hpp"
#include "support/port_holder.hpp"
#include "support/pty_pair.hpp"
#include "support/serial_io.hpp"

#include <gtest/gtest.h>

namespace valdrin::device {
namespace {

using namespace std::chrono_literals;
using platform::SerialPort;
using test::Bytes;
using test::read_exactly;

// Parses literal JSON text into command arguments; text that is not JSON throws instead of giving
// an argument object.
nlohmann::json args(const char* json) { return nlohmann::json::parse(json); }

// The connector owns pty.dev() while the test reads the peer end as the device. The probe catches
// the hub's "serial" echo of each write.
TEST(SerialWriteBytes, WritesToTheDeviceAndEchoesWhatWasSent) {
  test::DeviceLink link;
  test::PtyPair pty;
  auto device = SerialPort::open(pty.peer(), DEVICE_BAUD, 2000ms);
  ASSERT_TRUE(link.call("start_connector", {{"port", pty.dev()}}).ok);
  test::HubProbe probe(*link.hub);

  const auto answer = link.call("serial_write_bytes", args(R"({"data":[16,2,13,65]})"));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(read_exactly(device, 4), test::hex("10 02 0D 41"));
  // In the echo's ascii text, bytes 10 and 02 show as dots and 0D shows as ␍ after the "[TX] "
  // mark. The hex text spaces the bytes in upper case.
  EXPECT_EQ(probe.next_of("serial"), R"({"type":"serial","payload":{"len":4,"ascii":"[TX] ..␍A","hex":"10 02 0D 41"}})");

  // An empty write still answers ok and echoes a zero-length line with empty hex.
  ASSERT_TRUE(link.call("serial_write_bytes", args(R"({"data":[]})")).ok);
  EXPECT_EQ(probe.next_of("serial"), R"({"type":"serial","payload":{"len":0,"ascii":"[TX] ","hex":""}})");
}

TEST(SerialWriteBytes, FailedWriteAnswersItsErrorAndEchoesNothing) {
  test::DeviceLink link;
  test::PtyPair pty;
  ASSERT_TRUE(link.call("start_connector", {{"port", pty.dev()}}).ok);
  test::HubProbe probe(*link.hub);
  // Once the pty is gone, writes fail and the answer carries the system's text for the I/O error.
  pty.kill();
  EXPECT_EQ(link.call("serial_write_bytes", args(R"({"data":[1,2,3]})")).error(), "Input/output error");
  EXPECT_FALSE(probe.next_of("serial", 100ms));
  // A failed write is no fault of the lock.
  EXPECT_EQ(link.call("serial_write_bytes", args(R"({"data":[1]})")).error(), "Input/output error");
}

// The command opens the port by name, writes and closes it. The "ë" is two UTF-8 bytes, so six
// characters arrive as seven bytes.
TEST(PanelWriteFrames, WritesTheUtf8BytesAndLetsGoOfThePort) {
  test::PtyPair panel;
  auto display = SerialPort::open(panel.peer(), 9600, 2000ms);
  test::DeviceLink link;
  const auto answer = link.call("panel_write_frames", {{"portName", panel.dev()}, {"baud", 9600u}, {"data", "Zoë 1\r"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(read_exactly(display, 7), (Bytes{'Z', 'o', 0xC3, 0xAB, ' ', '1', '\r'}));
  EXPECT_NO_THROW(SerialPort::open(panel.dev(), 9600, 5ms));  // closed after the write
}

// The holder's line settings stay as it set them, so the refused command changed nothing on the
// port before giving up.
TEST(PanelWriteFrames, PortHeldByAnotherProgramIsRefusedAndLeftAlone) {
  for (const test::HoldMode mode : test::kHoldModes) {
    SCOPED_TRACE(hold_mode_name(mode));
    test::PtyPair panel;
    auto display = SerialPort::open(panel.peer(), 9600, 200ms);
    test::PortHolder holder(panel.dev(), mode);
    test::DeviceLink link;
    EXPECT_EQ(link.call("panel_write_frames", {{"portName", panel.dev()}, {"baud", 9600u}, {"data", "X"}}).error(),
              "Device or resource busy");
    EXPECT_EQ(test::line_settings(panel.dev()), test::PortHolder::settings_of(mode));
    std::uint8_t b;
    // The read fails rather than return a byte.
    EXPECT_THROW(display.read(std::span(&b, 1)), platform::SerialError);  // nothing was written
  }
}

// Here the holder is this process's own open port. A path that does not exist answers with the
// system's text for a missing file.
TEST(PanelWriteFrames, RefusesAHeldOrMissingPortWithTheSystemsText) {
  test::PtyPair panel;
  auto display = SerialPort::open(panel.peer(), 9600, 200ms);
  auto holder = SerialPort::open(panel.dev(), 9600, 200ms);
  test::DeviceLink link;
  EXPECT_EQ(link.call("panel_write_frames", {{"portName", panel.dev()}, {"baud", 9600u}, {"data", "X"}}).error(),
            "Device or resource busy");
  EXPECT_EQ(link.call("panel_write_frames", {{"portName", "/dev/ttyVALDRIN7"}, {"baud", 9600u}, {"data", "X"}}).error(),
            "No such file or directory");
  // Nothing reached the display, and the holder keeps its port.
  std::uint8_t b;
  EXPECT_THROW(display.read(std::span(&b, 1)), platform::SerialError);
  // The holder can still write and the display receives the byte, so the refused calls left its
  // port working.
  const Bytes ping{'p'};
  EXPECT_NO_THROW(holder.write_all(ping));
  EXPECT_EQ(read_exactly(display, 1), ping);
}

TEST(PanelWriteFrames, APanelThatStopsReadingHoldsNeitherTheCallerNorTheCommandsAfterIt) {
  test::PtyPair panel;  // nobody reads its far end
  test::DeviceLink link;
  // More than the terminals and socat between them can buffer: the write waits for room.
  const std::string frames(1 << 20, 'x');
  auto stuck = link.start("panel_write_frames", {{"portName", panel.dev()}, {"baud", 9600u}, {"data", frames}});
  const auto listed = link.call("get_mapping");
  EXPECT_TRUE(listed.ok);
  // get_mapping has already answered while the panel write is still pending, so the stuck write
  // does not block the command lane.
  EXPECT_EQ(stuck.wait_for(0ms), std::future_status::timeout) << "the panel write ended before the next command";
  ASSERT_EQ(stuck.wait_for(10s), std::future_status::ready);
  // After its timeout the stuck write answers with the shared timed-out text.
  EXPECT_EQ(stuck.get().error(), platform::kTimedOutText);
  // The lane is free again, and the port too.
  test::PtyPair other;
  auto display = SerialPort::open(other.peer(), 9600, 2000ms);
  // A new panel write succeeds and the first port can be reopened, so the timed-out write released
  // both the lane and the port.
  ASSERT_TRUE(link.call("panel_write_frames", {{"portName", other.dev()}, {"baud", 9600u}, {"data", "ok"}}).ok);
  EXPECT_EQ(read_exactly(display, 2), (Bytes{'o', 'k'}));
  EXPECT_NO_THROW(SerialPort::open(panel.dev(), 9600, 5ms));
}

TEST(PanelWriteFrames, BatchesReachThePanelInTheOrderTheyWereSent) {
  test::PtyPair panel;
  auto display = SerialPort::open(panel.peer(), 9600, 2000ms);
  // Twenty-six writes are started without waiting for any answer. Each sends three copies of its
  // letter, so the display must read "aaabbb…zzz", 78 bytes in start order.
  test::DeviceLink link;
  std::vector<std::future<test::CommandAnswer>> answers;
  Bytes expected;
  for (char c = 'a'; c <= 'z'; ++c) {
    answers.push_back(link.start("panel_write_frames", {{"portName", panel.dev()}, {"baud", 9600u}, {"data", std::string(3, c)}}));
    expected.insert(expected.end(), 3, static_cast<std::uint8_t>(c));
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answer.get().ok);
  }
  EXPECT_EQ(read_exactly(display, expected.size()), expected);
}

TEST(DeviceCommands, ArgumentsAreCheckedBeforeAnyPortIsTouched) {
  test::PtyPair panel;
  auto display = SerialPort::open(panel.peer(), 9600, 100ms);
  test::DeviceLink link;
  // baud must be a non-negative integer. 9600.0, the string "9600" and -1 are each refused with a
  // message naming the argument and the command.
  for (const char* baud : {"9600.0", "\"9600\"", "-1"}) {
    nlohmann::json a = {{"portName", panel.dev()}, {"data", "X"}};
    a["baud"] = nlohmann::json::parse(baud);
    const auto refused = link.call("panel_write_frames", a);
    EXPECT_EQ(refused.error().rfind("invalid args `baud` for command `panel_write_frames`: ", 0), 0u) << refused.value;
  }
  std::uint8_t b;
  EXPECT_THROW(display.read(std::span(&b, 1)), platform::SerialError) << "a refused call wrote to the panel";

  // 256 does not fit in a byte, so the data is refused.
  EXPECT_EQ(link.call("serial_write_bytes", args(R"({"data":[256]})")).error().rfind("invalid args `data`", 0), 0u);
  // dtrOnConnect must be a boolean. Being refused on its arguments, start_connector leaves no
  // connector running.
  EXPECT_EQ(link.call("start_connector", args(R"({"port":"x","dtrOnConnect":"yes"})")).error().rfind(
                "invalid args `dtrOnConnect`", 0),
            0u);
  EXPECT_FALSE(link.running());
  // After all these refusals the link still answers list_serial_ports with an array.
  const auto listed = link.call("list_serial_ports");
  ASSERT_TRUE(listed.ok);
  EXPECT_TRUE(listed.value.is_array());
}

}  // namespace
}  // namespace valdrin::device
