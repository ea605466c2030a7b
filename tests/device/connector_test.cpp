// The connector against a fake device on the far side of a socat pty pair.
#include "device/connector.hpp"
#include "main/app_log.hpp"
#include "main/clock.hpp"
#include "platform/serial_port.hpp"
#include "support/byte_strings.hpp"
#include "support/device_link.hpp"
#include "support/fake_proc.hpp"
#include "support/hub_probe.hpp"
#include "support/port_holder.hpp"
#include "support/pty_pair.hpp"
#include "support/serial_io.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace valdrin::device {
namespace {

using namespace std::chrono_literals;
using platform::SerialPort;
using test::Bytes;

/// The device end of the cable.
class FakeDevice {
 public:
  // Opens the pty's peer end at DEVICE_BAUD with a 2000 ms time-out, so it reads and writes what
  // the connector sees on the other end.
  explicit FakeDevice(const std::string& path) : port_(SerialPort::open(path, DEVICE_BAUD, 2000ms)) {}
  void send(const Bytes& b) { port_.write_all(b); }
  void send(std::string_view s) { send(Bytes(s.begin(), s.end())); }
  Bytes receive(std::size_t n) { return test::read_exactly(port_, n); }

 private:
  SerialPort port_;
};

nlohmann::json start_args(const std::string& port) { return {{"port", port}}; }

// Joins a pulse's "node" and "resends" strings as "node/resends", e.g. "3/1"; at() throws if
// either is missing, which fails the test.
std::string pulse_node_resends(const std::string& text) {
  const auto p = nlohmann::json::parse(text).at("payload");
  return p.at("node").get<std::string>() + "/" + p.at("resends").get<std::string>();
}

// Each test gets its own DeviceLink, whose hub, shared state, serial state and commands the tests
// reach through link.
class Connector : public testing::Test {
 protected:
  test::DeviceLink link;
};

// One binary time record yields a serial echo carrying its length, decoded text and hex, then a
// pulse; the 12 bytes the device then reads are what the connector writes back for that record.
TEST_F(Connector, TimeRecordGivesEchoParameterRequestAndPulse) {
  test::PtyPair pty;
  FakeDevice device(pty.peer());
  test::HubProbe probe(*link.hub);
  ASSERT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);

  device.send(test::example_time_record());
  EXPECT_EQ(probe.next_of("serial"),
            R"({"type":"serial","payload":{"len":27,"ascii":"[FRAME RX] [FDS] id=129 • day=9131 • 12:34:56.789 • )"
            R"(src=3 (in=1, ch=3) • rssi=-67 • seq=0x0102 • bib=57","hex":"10 02 00 00 81 00 F0 B0 00 00 AB 23 15 23 )"
            R"(A5 03 02 01 39 00 00 01 BD 10 03 F0 C9"}})");
  EXPECT_EQ(probe.next_of("pulse"),
            R"({"type":"pulse","payload":{"timeTicks":1767270896789,"node":"3","resends":"1","batteryLevel":"2",)"
            R"("RSSI":"41","channel":3,"input":1}})");
  EXPECT_EQ(device.receive(12), test::hex("10 02 00 02 03 10 10 02 10 03 5E 25"));
}

// The first line arrives in two writes, so bytes are joined across reads until a line ending; the
// empty line publishes nothing, and "hello" ending in a bare line feed is still a line.
TEST_F(Connector, TextLinesGiveEchoesAndPulses) {
  test::PtyPair pty;
  FakeDevice device(pty.peer());
  test::HubProbe probe(*link.hub);
  {
    // Set under the shared mutex before the start, so the reader finds the mapping from "C2" to
    // "start".
    std::lock_guard lock(link.shared->mutex);
    link.shared->data.mapping["C2"] = "start";
  }
  ASSERT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);

  device.send("TN 1 ");
  device.send("2\r\nC2\r\n\r\nhello\n");
  EXPECT_EQ(probe.next_of("serial"), R"({"type":"serial","payload":{"len":6,"ascii":"TN 1 2","hex":"54 4E 20 31 20 32"}})");
  const auto pulse = probe.next_of("pulse");
  ASSERT_TRUE(pulse);
  const auto payload = nlohmann::json::parse(*pulse).at("payload");
  EXPECT_EQ(payload.at("node"), "2");
  EXPECT_EQ(payload.at("channel"), 2);
  EXPECT_FALSE(payload.contains("input"));
  // The pulse's time is checked against now_time_ticks(), within 2000 of it.
  EXPECT_NEAR(static_cast<double>(payload.at("timeTicks").get<std::uint64_t>()), static_cast<double>(now_time_ticks()), 2000);
  EXPECT_EQ(probe.next_of("serial"), R"({"type":"serial","payload":{"len":2,"ascii":"C2","hex":"43 32"}})");
  // "C2" is published under its mapped node "start", with its first resend count.
  EXPECT_EQ(pulse_node_resends(probe.next_of("pulse").value()), "start/1");
  EXPECT_EQ(probe.next_of("serial"), R"({"type":"serial","payload":{"len":5,"ascii":"hello","hex":"68 65 6C 6C 6F"}})");
}

// No device end is opened: the ticker publishes runningTime texts on its own, and 12 of them are
// taken while the connector runs.
TEST_F(Connector, RunsTheTickerUntilStopped) {
  test::PtyPair pty;
  test::HubProbe probe(*link.hub);
  const std::weak_ptr<WsHub> hub_seen = link.hub;
  // Baseline owner count before the start; the weak pointer reads it without adding an owner, so a
  // return to this count shows the ticker and reader let go.
  const auto holders = link.hub.use_count();
  ASSERT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);
  const auto running = probe.next_n(12);
  EXPECT_EQ(running.size(), 12u);
  for (const auto& t : running) EXPECT_NE(t.find(R"("type":"runningTime")"), std::string::npos);
  ASSERT_TRUE(link.call("stop_connector").ok);
  // The ticker and the reader have let go of the hub: nothing can tick any more.
  EXPECT_TRUE(test::wait_until([&] { return hub_seen.use_count() == holders; }))
      << hub_seen.use_count() << " holders of the hub, " << holders << " before the start";
}

TEST_F(Connector, StartStopStartCountsFromZeroAgain) {
  test::PtyPair pty;
  FakeDevice device(pty.peer());
  test::HubProbe probe(*link.hub);

  ASSERT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);
  EXPECT_TRUE(link.running());
  // The second "C1" counts as a resend of node 3, while "7" starts its own count at 1.
  device.send("C1\r\nC1\r\n7\r\n");
  EXPECT_EQ(pulse_node_resends(probe.next_of("pulse").value()), "3/1");
  EXPECT_EQ(pulse_node_resends(probe.next_of("pulse").value()), "3/2");
  EXPECT_EQ(pulse_node_resends(probe.next_of("pulse").value()), "7/1");  // node 7 has no counter

  // Taken before the stop, so that finished() can be checked once the stop has answered.
  const auto reader = link.reader_task();
  ASSERT_TRUE(reader);
  const auto stop = link.call("stop_connector");
  EXPECT_TRUE(stop.ok);
  EXPECT_TRUE(stop.value.is_null());
  EXPECT_FALSE(link.running());
  // The stop answers once the reader has let go of its handle.
  EXPECT_TRUE(reader->finished());
  // After the stop the port is closed, so writes are refused.
  EXPECT_EQ(link.call("serial_write_bytes", nlohmann::json::parse(R"({"data":[1]})")).error(), "serial port not open");
  EXPECT_TRUE(link.call("stop_connector").ok);  // nothing runs: nothing to do

  // A new start gives a fresh count: "C1" is back to 3/1.
  ASSERT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);
  device.send("C1\r\n");
  EXPECT_EQ(pulse_node_resends(probe.next_of("pulse").value()), "3/1");
}

// A page that is loaded again (after its web process died) asks what runs, so that it
// shows the link as it is and can stop it.
TEST_F(Connector, StatusTellsWhichPortTheRunningConnectorHolds) {
  // The status is {running, port}, with port null while idle; a start while running is refused and
  // leaves the status as it was, and after the stop the other port can be started.
  test::PtyPair pty, other;
  const nlohmann::json idle = {{"running", false}, {"port", nullptr}};
  EXPECT_EQ(link.call("connector_status").value, idle);
  ASSERT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);
  const nlohmann::json running = {{"running", true}, {"port", pty.dev()}};
  EXPECT_EQ(link.call("connector_status").value, running);
  EXPECT_FALSE(link.call("start_connector", start_args(other.dev())).ok);
  EXPECT_EQ(link.call("connector_status").value, running) << "a refused start changes nothing";
  ASSERT_TRUE(link.call("stop_connector").ok);
  EXPECT_EQ(link.call("connector_status").value, idle);
  ASSERT_TRUE(link.call("start_connector", start_args(other.dev())).ok);
  EXPECT_EQ(link.call("connector_status").value, (nlohmann::json{{"running", true}, {"port", other.dev()}}));
}

TEST_F(Connector, StatusNamesThePortWhileTheStartIsUnderWay) {
  test::PtyPair pty;
  // The start waits in its look for the port's holders until the gate opens.
  test::FakeProc proc;
  proc.add_gate(4242);
  test::ScopedProcRoot root(proc.root());
  auto start = link.start("start_connector", start_args(pty.dev()));
  // The gate holds the start midway, yet running() is already true and the status already names
  // the port.
  ASSERT_TRUE(test::wait_until([&] { return link.running(); }));
  const nlohmann::json running = {{"running", true}, {"port", pty.dev()}};
  EXPECT_EQ(link.call("connector_status").value, running);
  proc.open_gate();
  // Opening the gate lets the start finish; it must answer within kPatience.
  ASSERT_EQ(start.wait_for(test::kPatience), std::future_status::ready);
  EXPECT_TRUE(start.get().ok);
  EXPECT_EQ(link.call("connector_status").value, running);
}

TEST_F(Connector, AFailedStartLeavesNoPortInTheStatus) {
  test::PtyPair pty;
  test::PortHolder other(pty.dev(), test::HoldMode::no_lock);
  EXPECT_FALSE(link.call("start_connector", start_args(pty.dev())).ok);
  // The failed start leaves the idle status, with no port.
  EXPECT_EQ(link.call("connector_status").value, (nlohmann::json{{"running", false}, {"port", nullptr}}));
}

TEST_F(Connector, SecondStartIsRefusedAndLeavesTheRunningOneAlone) {
  test::PtyPair pty, other;
  FakeDevice device(pty.peer());
  test::HubProbe probe(*link.hub);
  ASSERT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);
  const auto reader = link.reader_task();

  // The same refusal for the port already in use and for another one.
  for (const auto& port : {pty.dev(), other.dev()})
    EXPECT_EQ(link.call("start_connector", start_args(port)).error(), "Connector déjà en cours d'exécution");

  EXPECT_TRUE(link.running());
  EXPECT_FALSE(reader->finished());
  // The other port was never opened.
  EXPECT_NO_THROW(SerialPort::open(other.dev(), 9600, 5ms));
  // The running port still works both ways: a written 65 reaches the device as 0x41, and a line
  // from the device still gives a pulse.
  ASSERT_TRUE(link.call("serial_write_bytes", nlohmann::json::parse(R"({"data":[65]})")).ok);
  EXPECT_EQ(device.receive(1), Bytes{0x41});
  device.send("4\n");
  EXPECT_EQ(pulse_node_resends(probe.next_of("pulse").value()), "4/1");
}

TEST_F(Connector, BadPortsAreRefusedWithTheirTexts) {
  // Empty text, blanks, and a tab with a no-break space all count as no port selected.
  for (const char* blank : {"", "   ", "\t\u00A0"}) {
    EXPECT_EQ(link.call("start_connector", start_args(blank)).error(), "Aucun port série sélectionné");
    EXPECT_FALSE(link.call("start_connector", start_args(blank)).ok);
  }
  EXPECT_FALSE(link.running());

  // Only the label's first word is taken as the port, so the error names /dev/ttyVALDRIN9 alone.
  EXPECT_EQ(link.call("start_connector", start_args(" /dev/ttyVALDRIN9 [BUSY] · USB")).error(),
            "Serial open error on /dev/ttyVALDRIN9: No such file or directory");
  EXPECT_FALSE(link.running());

  test::PtyPair pty;
  // A port this process already holds is refused as busy; once it is closed the same start
  // succeeds.
  auto holder = SerialPort::open(pty.dev(), 9600, 5ms);
  EXPECT_EQ(link.call("start_connector", start_args(pty.dev())).error(),
            "Serial open error on " + pty.dev() + ": Device or resource busy");
  holder.close();
  EXPECT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);
  EXPECT_TRUE(link.running());
}

TEST_F(Connector, PortHeldByAnotherProgramIsRefusedAndKeepsItsSettings) {
  // Each hold mode gets a fresh pty; the start must be refused without touching the line settings,
  // then succeed once the holder stops, and is stopped again before the next mode.
  for (const test::HoldMode mode : test::kHoldModes) {
    SCOPED_TRACE(hold_mode_name(mode));
    test::PtyPair pty;
    test::PortHolder holder(pty.dev(), mode);
    EXPECT_EQ(link.call("start_connector", start_args(pty.dev())).error(),
              "Serial open error on " + pty.dev() + ": Device or resource busy");
    EXPECT_FALSE(link.running());
    // The other program's line is as it set it: no 19200 raw under its feet.
    EXPECT_EQ(test::line_settings(pty.dev()), test::PortHolder::settings_of(mode));
    holder.stop();
    ASSERT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);
    ASSERT_TRUE(link.call("stop_connector").ok);
  }
}

/// A link under /dev, removed again however the test ends.
class DevLink {
 public:
  DevLink(const std::string& name, const std::string& target) : path_(std::filesystem::path("/dev") / name) {
    // Created with an error code instead of an exception, so a failure can skip the test.
    std::filesystem::create_symlink(target, path_, error_);
  }
  DevLink(const DevLink&) = delete;
  DevLink& operator=(const DevLink&) = delete;
  ~DevLink() { remove(); }
  void remove() {
    std::error_code ignored;
    // Removes only a link this object created, so an existing /dev entry is never deleted; a
    // second call just fails quietly.
    if (!error_) std::filesystem::remove(path_, ignored);
  }
  const std::error_code& error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::error_code error_;
};

TEST_F(Connector, PortLabelOpensThePortNamedAtItsStart) {
  // The pages send the bare name they read out of a label ("ttyV0"); it opens under /dev.
  test::PtyPair pty;
  // The process id keeps the name apart from other test processes running at the same time.
  const std::string name = "ttyValdrinTest" + std::to_string(::getpid());
  DevLink dev_link(name, pty.dev());
  if (dev_link.error()) GTEST_SKIP() << "cannot create /dev/" << name << ": " << dev_link.error().message();
  const auto answer = link.call("start_connector", start_args(name + " [BUSY] \u00B7 Nalvo USB receiver"));
  // The link is removed as soon as the start has answered; the port stays held, as the failing
  // open below shows.
  dev_link.remove();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_THROW(SerialPort::open(pty.dev(), 9600, 5ms), platform::SerialError);  // held by the connector
}

TEST_F(Connector, DtrIsAskedForAndItsFailureLoggedButTheStartGoesOn) {
  const test::TempDir logs;
  app_log::install(logs.path());
  test::PtyPair pty;
  FakeDevice device(pty.peer());
  test::HubProbe probe(*link.hub);

  // dtrOnConnect false asks for no DTR and logs nothing about it.
  ASSERT_TRUE(link.call("start_connector", {{"port", pty.dev()}, {"dtrOnConnect", false}}).ok);
  device.send("M1\r\n");
  EXPECT_TRUE(probe.next_of("pulse"));
  // On a pty the DTR request itself fails, and the command returns the system's error text.
  EXPECT_EQ(link.call("serial_set_signal", {{"dtr", true}}).error(), "Inappropriate ioctl for device");
  ASSERT_TRUE(link.call("stop_connector").ok);
  // A null dtrOnConnect asks for DTR: this start logs the one warning and still succeeds.
  ASSERT_TRUE(link.call("start_connector", {{"port", pty.dev()}, {"dtrOnConnect", nullptr}}).ok);
  app_log::uninstall();

  std::ifstream in(logs / "fichierlog.txt.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find("[valdrin][WARN] DTR not supported/failed on " + pty.dev() +
                     ": Inappropriate ioctl for device (continuing without DTR)\n"),
            std::string::npos)
      << log;
  // Only the start that asked for DTR says anything about it.
  std::istringstream lines(log);
  int dtr_lines = 0;
  // Counts log lines that mention DTR; exactly one shows that neither the first start nor the
  // failed serial_set_signal call wrote one.
  for (std::string line; std::getline(lines, line);) dtr_lines += line.find("DTR") != std::string::npos;
  EXPECT_EQ(dtr_lines, 1) << log;
}

TEST_F(Connector, PoisonedSerialLockRefusesEveryoneButStopsTheTasks) {
  test::PtyPair pty;
  ASSERT_TRUE(link.call("start_connector", start_args(pty.dev())).ok);
  const auto reader = link.reader_task();
  try {
    // The exception leaves the scope while the guard is held, which poisons the serial lock.
    auto g = link.state->lock();
    throw std::runtime_error("fault while holding the serial lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(link.call("serial_write_bytes", nlohmann::json::parse(R"({"data":[1]})")).error(), "serial mutex poisoned");
  EXPECT_EQ(link.call("serial_set_signal", {{"dtr", true}}).error(), "serial mutex poisoned");
  // Even the stop is refused with the poisoned text, yet the tasks still end: running() turns
  // false and the reader finishes.
  EXPECT_EQ(link.call("stop_connector").error(), "serial mutex poisoned");
  EXPECT_FALSE(link.running());
  EXPECT_TRUE(test::wait_finished(*reader));

  test::PtyPair other;
  // A new start is refused too, and leaves its port free.
  EXPECT_EQ(link.call("start_connector", start_args(other.dev())).error(), "serial mutex poisoned");
  EXPECT_FALSE(link.running());
  EXPECT_NO_THROW(SerialPort::open(other.dev(), 9600, 5ms));  // both handles were closed
}

TEST_F(Connector, CommandRefusalsDoNotPoisonTheSerialLock) {
  // Run twice: had the first refusals poisoned the lock, the second round would answer "serial
  // mutex poisoned".
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(link.call("serial_set_signal", {{"dtr", true}}).error(), "serial port not open");
    EXPECT_EQ(link.call("serial_write_bytes", {{"data", nlohmann::json::array()}}).error(), "serial port not open");
  }
}

/// Read calls the whole process has made so far.
long read_calls() {
  // Reads pairs of key and number from /proc/self/io and returns the one after "syscr:", or -1 if
  // none is found.
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

TEST_F(Connector, DeviceThatDisappearsIsNotPolledInALoopAndCanBeReplaced) {
  auto pty = std::make_unique<test::PtyPair>();
  test::HubProbe probe(*link.hub);
  ASSERT_TRUE(link.call("start_connector", start_args(pty->dev())).ok);
  // The pty is gone while the connector still holds its device.
  pty->kill();  // the cable is pulled

  // The reader retries after a pause: a few reads per retry, not a loop of failing
  // reads. Counted against the time that actually went by, so load cannot matter.
  const long reads0 = read_calls();
  ASSERT_GE(reads0, 0) << "no /proc/self/io";
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  const long reads = read_calls() - reads0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // At most four read calls per elapsed millisecond, e.g. fewer than 1200 over 300 ms, counted
  // over the whole process.
  EXPECT_LT(reads, 4 * ms) << reads << " reads in " << ms << " ms";
  // The ticker keeps publishing and the connector stays running while the device is gone.
  EXPECT_EQ(probe.next_n(5).size(), 5u) << "the ticker stopped";
  EXPECT_TRUE(link.running());

  const auto reader = link.reader_task();
  ASSERT_TRUE(link.call("stop_connector").ok);
  EXPECT_TRUE(test::wait_finished(*reader));

  // A new pty replaces the lost one after an ordinary stop and start.
  test::PtyPair fresh;
  FakeDevice device(fresh.peer());
  ASSERT_TRUE(link.call("start_connector", start_args(fresh.dev())).ok);
  device.send("C3\r\n");
  EXPECT_EQ(pulse_node_resends(probe.next_of("pulse").value()), "5/1");
}

}  // namespace
}  // namespace valdrin::device
