/*
 * Feeds ReaderProtocol byte chunks and compares the effects it returns, rendered one line each,
 * with expected serial echoes, pulse messages, debug lines and write requests. Every byte reaches
 * both a text path and a binary path. The text path splits lines, echoes them and turns channel
 * designations into pulses. The binary path cuts FDS frames, echoes them with decoded text and
 * turns time records into a battery line, an echo request and a pulse. The fixture keeps one
 * Shared state behind SharedFields across calls, so node counters, battery levels and the name
 * mapping carry over between steps of a test.
 */
#include "device/reader_protocol.hpp"
#include "device/byte_text.hpp"
#include "device/reader_shared.hpp"
#include "fdsbin/frame_envelope.hpp"
#include "support/byte_strings.hpp"

#include <gtest/gtest.h>

#include <random>

namespace valdrin::device {
namespace {

using test::ascii;
using test::concat;
using test::hex;

// Effects as one line each, so that a whole sequence compares at once.
std::string render(const ReaderEffect& e) {
  // Published text is returned unchanged and writes show their node and bytes in hex; any other
  // effect is read as a DebugLine.
  if (auto* p = std::get_if<PublishText>(&e)) return p->text;
  if (auto* w = std::get_if<WriteRequest>(&e)) return "write " + std::to_string(w->node) + ": " + hex_bytes(w->bytes);
  return "debug " + std::get<DebugLine>(e).text;
}

// The ascii text goes in without escaping, so callers pass it already written as JSON string
// content.
std::string serial(std::size_t len, const std::string& ascii_text, const std::string& hex_text) {
  return R"({"type":"serial","payload":{"len":)" + std::to_string(len) + R"(,"ascii":")" + ascii_text +
         R"(","hex":")" + hex_text + R"("}})";
}

// Expected pulse for a text line: battery level and RSSI are fixed at "5" and "79" for lines, and
// channel is a number while the other values are strings.
std::string line_pulse(std::uint64_t ticks, const std::string& node, const std::string& resends, int channel) {
  return R"({"type":"pulse","payload":{"timeTicks":)" + std::to_string(ticks) + R"(,"node":")" + node +
         R"(","resends":")" + resends + R"(","batteryLevel":"5","RSSI":"79","channel":)" + std::to_string(channel) +
         "}}";
}

// A time record payload for `source` with the example's other fields.
Bytes record_frame(std::uint8_t source, std::uint8_t battery_status = 0xA5) {
  // Offsets 10 and 11 of the payload carry the battery status and the source node; encode_frame
  // builds the frame, so its check bytes stay valid for any values.
  auto payload = hex("81 00 F0 B0 00 00 AB 23 15 23 A5 03 02 01 39 00 00 01 BD");
  payload[10] = battery_status;
  payload[11] = source;
  return fdsbin::encode_frame(0, 0, payload);
}

class ReaderProtocolTest : public ::testing::Test {
 protected:
  // The default time pairs wall clock kNow, used for pulse times and the battery filter, with
  // steady time 0, used by the request throttle.
  std::vector<std::string> run(const Bytes& chunk, ReaderNow now = {kNow, 0}) {
    std::vector<std::string> out;
    for (const auto& e : protocol.handle_chunk(chunk, access, now)) out.push_back(render(e));
    return out;
  }
  std::vector<std::string> run_lines(const std::string& text) { return run(ascii(text)); }

  static constexpr std::uint64_t kNow = 1767270000000;
  Shared shared;
  SharedFields access{shared};
  ReaderProtocol protocol;
};

TEST_F(ReaderProtocolTest, ExampleTimeRecordGivesEchoRequestAndPulse) {
  // The effects come in this order: the frame echo, the battery line (nibble 5 halves to level 2),
  // the request to node 3 and the pulse, whose RSSI -67 maps to 41 and whose resends 1 is node 3's
  // first count.
  const auto frame = test::example_time_record();
  // In the requests here the payload is 03 10 followed by the node minus one, with each DLE
  // doubled: node 3 sends 03 10 02, written 03 10 10 02.
  const std::vector<std::string> want = {
      serial(27,
             "[FRAME RX] [FDS] id=129 \u2022 day=9131 \u2022 12:34:56.789 \u2022 src=3 (in=1, ch=3) \u2022 "
             "rssi=-67 \u2022 seq=0x0102 \u2022 bib=57",
             hex_bytes(frame)),
      "debug Battery: level=2 usb_power=false charging=true",
      "write 3: 10 02 00 02 03 10 10 02 10 03 5E 25",
      R"({"type":"pulse","payload":{"timeTicks":1767270896789,"node":"3","resends":"1","batteryLevel":"2",)"
      R"("RSSI":"41","channel":3,"input":1}})",
  };
  EXPECT_EQ(run(frame), want);
  // The pulse counted once on node 3, and its battery level is stored under the name "3".
  EXPECT_EQ(shared.node_counters[3], 1u);
  EXPECT_EQ(shared.battery_levels.at("3"), 2);
}

TEST_F(ReaderProtocolTest, OneByteChunksGiveTheSameEffects) {
  const auto frame = test::example_time_record();
  std::vector<std::string> effects;
  for (std::uint8_t b : frame) {
    const auto step = run(Bytes{b});
    // Only the byte that completes the frame yields effects.
    if (b != frame.back()) {
      EXPECT_TRUE(step.empty());
    }
    effects.insert(effects.end(), step.begin(), step.end());
  }
  // A fresh protocol and state give the reference, since the byte-wise run has already advanced
  // the fixture's counters.
  ReaderProtocol fresh;
  Shared other;
  SharedFields other_access(other);
  std::vector<std::string> whole;
  for (const auto& e : fresh.handle_chunk(frame, other_access, {kNow, 0})) whole.push_back(render(e));
  EXPECT_EQ(effects, whole);
}

TEST_F(ReaderProtocolTest, InvalidFrameIsEchoedAndTheNextStillCounts) {
  auto bad = test::example_time_record();
  // Flipping one bit of the last check byte makes the LRC fail.
  bad.back() ^= 1;
  // The bad frame is echoed as invalid, yet the TimeTick frame after it (payload 83, check bytes
  // 83 83) still decodes.
  const auto effects = run(concat({bad, hex("10 02 00 00 83 10 03 83 83")}));
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0], serial(27, "[FRAME RX] LRC INVALID", hex_bytes(bad)));
  EXPECT_EQ(effects[1], serial(9, "[FRAME RX] [FDS] TimeTick(131)", "10 02 00 00 83 10 03 83 83"));
  // No pulse was counted for the rejected record.
  EXPECT_EQ(shared.node_counters[3], 0u);
}

TEST_F(ReaderProtocolTest, TextLinesAreEchoedAndDesignationsPulse) {
  // "hello" only echoes; "C1" echoes and then pulses as node "3" on channel 1 at the wall-clock
  // time.
  EXPECT_EQ(run_lines("hello\r\nC1\r\n"),
            (std::vector<std::string>{serial(5, "hello", "68 65 6C 6C 6F"), serial(2, "C1", "43 31"),
                                      line_pulse(kNow, "3", "1", 1)}));
  // Counters run on per node; nodes outside 1..5 always say 1.
  EXPECT_EQ(run_lines("C1\n").back(), line_pulse(kNow, "3", "2", 1));
  // A bare number designates that channel: 7 gives node "7" on channel 7.
  EXPECT_EQ(run_lines("7\n").back(), line_pulse(kNow, "7", "1", 7));
  EXPECT_EQ(run_lines("7\n").back(), line_pulse(kNow, "7", "1", 7));
  // Both C1 lines counted on node index 3.
  EXPECT_EQ(shared.node_counters[3], 2u);
}

TEST_F(ReaderProtocolTest, LinePulseMapsLabelThenChannelThenCom) {
  const struct {
    std::vector<std::pair<std::string, std::string>> rows;
    const char* node;
  } cases[] = {
      {{}, "3"},
      {{{"C1", "A"}}, "A"},
      {{{"COM1", "B"}}, "B"},
      {{{"1", "Chan"}, {"COM1", "B"}}, "Chan"},
      {{{"C1", "A"}, {"1", "Chan"}, {"COM1", "B"}}, "A"},
      {{{"3", "Node3"}}, "3"},  // the node index is no key
  };
  for (const auto& c : cases) {
    // Mapping and counters are reset for each case, so every pulse has resends 1.
    shared.mapping.clear();
    for (const auto& [k, v] : c.rows) shared.mapping[k] = v;
    shared.node_counters = {};
    // The lower-case line c1 still matches the key C1, and the pulse takes the first key present:
    // label, then channel number, then COM name.
    EXPECT_EQ(run_lines("c1\r\n").back(), line_pulse(kNow, c.node, "1", 1)) << c.node;
  }
}

TEST_F(ReaderProtocolTest, LinesSpanChunksAndBlankLinesVanish) {
  // A line without its end is held back with no echo until a later chunk ends it; the echo then
  // shows the joined text "TN 1 2", 6 bytes.
  EXPECT_TRUE(run_lines("TN 1 ").empty());
  EXPECT_EQ(run_lines("2\r\n"),
            (std::vector<std::string>{serial(6, "TN 1 2", "54 4E 20 31 20 32"), line_pulse(kNow, "2", "1", 2)}));
  EXPECT_TRUE(run_lines("\r\n\r\n").empty());
  EXPECT_TRUE(run_lines("\n\r\r\n\n").empty());
  // A CR at the end of one chunk and LF at the start of the next end one line.
  EXPECT_EQ(run_lines("ab\r").size(), 1u);
  EXPECT_EQ(run_lines("\ncd\n").size(), 1u);
}

TEST_F(ReaderProtocolTest, BadUtf8IsReplacedInTextButKeptInHex) {
  // The LF is stripped, so len is 3; FF becomes U+FFFD in the text while hex keeps it.
  EXPECT_EQ(run(hex("41 FF 42 0A")), (std::vector<std::string>{serial(3, "A\uFFFDB", "41 FF 42")}));
}

TEST_F(ReaderProtocolTest, FrameBytesAlsoReachTheTextPath) {
  // A CR inside a frame ends a text line made of the bytes before it; the frame itself
  // is then handled by the binary path.
  const auto frame = fdsbin::encode_frame(0, 0, hex("83 0D"));
  // The payload's last byte 0D is not stuffed, so it appears raw inside the frame.
  ASSERT_EQ(frame, hex("10 02 00 00 83 0D 10 03 13 90"));
  const auto effects = run(frame);
  ASSERT_EQ(effects.size(), 2u);
  // The bytes before the CR form the line: the four controls are escaped, 83 alone is not valid
  // UTF-8, and the CR itself is not counted.
  EXPECT_EQ(effects[0], serial(5, "\\u0010\\u0002\\u0000\\u0000\uFFFD", "10 02 00 00 83"));
  // The frame echo covers all 10 bytes, while the bytes after the CR wait as an unfinished line.
  EXPECT_EQ(effects[1], serial(10, "[FRAME RX] [FDS] TimeTick(131)", hex_bytes(frame)));
}

TEST_F(ReaderProtocolTest, TextBufferKeepsTheNewest64KiB) {
  Bytes filler(1024, 'x');
  // 70 × 1024 = 71680 bytes with no line end, and no chunk yields anything.
  for (int i = 0; i < 70; ++i) EXPECT_TRUE(run(filler).empty());
  const auto effects = run(ascii("end\n"));
  ASSERT_EQ(effects.size(), 1u);
  // The line keeps the newest 65536 bytes plus "end", 65539 in all.
  EXPECT_EQ(effects[0].rfind(R"({"type":"serial","payload":{"len":65539,)", 0), 0u) << effects[0].substr(0, 60);
}

TEST_F(ReaderProtocolTest, RequestsAreThrottledPerNode) {
  // Runs one record from source at the given steady time and keeps only its write effects.
  const auto writes = [&](std::uint8_t source, std::uint64_t steady) {
    std::vector<std::string> out;
    for (const auto& e : run(record_frame(source), {kNow, steady})) {
      if (e.rfind("write", 0) == 0) out.push_back(e);
    }
    return out;
  };
  // Node 2 sends 03 10 01 in the payload, written with its DLE doubled.
  const std::vector<std::string> node2 = {"write 2: 10 02 00 02 03 10 10 01 10 03 5D 24"};
  EXPECT_EQ(writes(2, 5000), node2);
  EXPECT_TRUE(writes(2, 5100).empty());
  EXPECT_EQ(writes(4, 5200).size(), 1u);  // each node has its own time
  // Requests to one node are at least 400 ms apart: 5399 is too soon after 5000, and 5400 is not.
  EXPECT_TRUE(writes(2, 5399).empty());
  EXPECT_EQ(writes(2, 5400), node2);
  EXPECT_TRUE(writes(2, 1000).empty());  // the clock going back counts as no time passed
  // Node 6 gets a request at steady time 0, while nodes 7 and 0 get none.
  EXPECT_EQ(writes(6, 0), (std::vector<std::string>{"write 6: 10 02 00 02 03 10 10 05 10 03 61 28"}));
  EXPECT_TRUE(writes(7, 0).empty());
  EXPECT_TRUE(writes(0, 0).empty());
}

TEST_F(ReaderProtocolTest, NodesOutsideOneToFiveSayResendsOne) {
  // The second pass would show any counter that had moved.
  for (int i = 0; i < 2; ++i) {
    for (std::uint8_t source : {0, 6, 7, 255}) {
      const auto effects = run(record_frame(source));
      EXPECT_NE(effects.back().find(R"("resends":"1")"), std::string::npos) << int{source};
    }
  }
  // Node 5 is inside the range, so it counts on from 1 to 2.
  EXPECT_NE(run(record_frame(5)).back().find(R"("resends":"1")"), std::string::npos);
  EXPECT_NE(run(record_frame(5)).back().find(R"("resends":"2")"), std::string::npos);
}

TEST_F(ReaderProtocolTest, FailedRequestIsAskedAgainByTheNextRecord) {
  const auto chunk = concat({record_frame(2), record_frame(2)});
  // feed queues the bytes and next yields effects one at a time, so a write can be reported as
  // failed before the next record is handled.
  protocol.feed(chunk);
  std::vector<std::uint8_t> written;
  while (auto e = protocol.next(access, {kNow, 1000})) {
    if (auto* w = std::get_if<WriteRequest>(&*e)) {
      written.push_back(w->node);
      // Only the first write is failed, and both records share steady time 1000, so the second
      // write comes only because the failure cleared node 2's time; a record at 1100 then gives
      // echo, battery line and pulse, with no write.
      if (written.size() == 1) protocol.request_write_failed(w->node);
    }
  }
  EXPECT_EQ(written, (std::vector<std::uint8_t>{2, 2}));
  // The second write went through: the throttle holds again.
  EXPECT_EQ(run(record_frame(2), {kNow, 1100}).size(), 3u);
}

TEST_F(ReaderProtocolTest, TimeRecordUsesMappingAndBatteryFilterByName) {
  shared.mapping["3"] = "Start";
  shared.mapping["4"] = "Start";
  // Level nibble 15 gives 5; a later fall to 1 (level 0) is held back for a minute, and
  // the two device nodes mapped to one name share the entry.
  auto first = run(record_frame(3, 0x0F), {kNow, 0});
  // Node 3 with status 0x0F stores level 5 under "Start".
  EXPECT_NE(first.back().find(R"("node":"Start","resends":"1","batteryLevel":"5")"), std::string::npos);
  // One second later node 4 reports level 0, but the stored entry for "Start" still gives 5.
  auto second = run(record_frame(4, 0x01), {kNow + 1000, 0});
  // Resends is 1 because counting goes by node index, not by mapped name.
  EXPECT_NE(second.back().find(R"("node":"Start","resends":"1","batteryLevel":"5")"), std::string::npos);
  // After 61 s of wall-clock time the lower level is taken.
  auto third = run(record_frame(4, 0x01), {kNow + 61000, 0});
  EXPECT_NE(third.back().find(R"("batteryLevel":"0")"), std::string::npos);
  // Both nodes wrote to one entry, keyed by the mapped name.
  EXPECT_EQ(shared.battery_levels.size(), 1u);
}

TEST_F(ReaderProtocolTest, FeedingBeforeDrainingLosesNothing) {
  const auto tick = hex("10 02 00 00 83 10 03 83 83");
  const auto tick_echo = serial(9, "[FRAME RX] [FDS] TimeTick(131)", hex_bytes(tick));
  // Two frames are queued, and only one is drained before more bytes arrive.
  protocol.feed(concat({tick, tick}));
  auto first = protocol.next(access, {kNow, 0});
  ASSERT_TRUE(first);
  EXPECT_EQ(render(*first), tick_echo);
  // The newline ends a line made of all 18 bytes fed so far, which the text path held.
  protocol.feed(concat({ascii("\n"), tick}));
  std::vector<std::string> rest;
  while (auto e = protocol.next(access, {kNow, 0})) rest.push_back(render(*e));
  // The line made of the first chunk's bytes, then the frame left over, then the new one.
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].rfind(R"({"type":"serial","payload":{"len":18,)", 0), 0u) << rest[0];
  EXPECT_EQ(rest[1], tick_echo);
  EXPECT_EQ(rest[2], tick_echo);
}

// Any split of a stream into chunks gives the same lines and the same frames: the
// echoes of each path, taken apart, do not depend on where the chunks end.
TEST(ReaderProtocolSplit, AnySplitGivesTheSameLinesAndFrames) {
  // A fixed seed makes each round repeatable.
  std::mt19937 rng(7);
  const char* lines[] = {"C1\r\n", "TN 0001 3\r\n", "hello\n", "\r\n", "M2\r", "05 xx\n", "x"};
  for (int round = 0; round < 100; ++round) {
    Bytes stream;
    for (int part = 0; part < 30; ++part) {
      switch (rng() % 4) {
        case 0: stream = concat({stream, record_frame(static_cast<std::uint8_t>(rng() % 8))}); break;
        // The frame's payload holds DLE, CR and LF bytes, so line ends fall inside frames.
        case 1: stream = concat({stream, fdsbin::encode_frame(0, 0, hex("04 10 0D 0A 10"))}); break;
        // An empty-payload frame with wrong check bytes, echoed as invalid.
        case 2: stream = concat({stream, hex("10 02 00 00 10 03 12 34")}); break;
        default: stream = concat({stream, ascii(lines[rng() % std::size(lines)])});
      }
    }
    const auto run_split = [&](const std::vector<std::size_t>& sizes) {
      Shared shared;
      SharedFields access(shared);
      ReaderProtocol protocol;
      std::vector<std::string> line_echoes, frame_echoes;
      std::size_t at = 0, i = 0;
      while (at < stream.size()) {
        const std::size_t n = std::min(sizes[i++ % sizes.size()], stream.size() - at);
        // Steady time stays 0, and writes and pulses are left out: only the two kinds of echo are
        // compared, each in its own order.
        for (const auto& e : protocol.handle_chunk(fdsbin::ByteView(stream).subspan(at, n), access, {1, 0})) {
          const auto text = render(e);
          if (text.find("[FRAME RX]") != std::string::npos) {
            frame_echoes.push_back(text);
          } else if (text.find(R"("type":"serial")") != std::string::npos) {
            line_echoes.push_back(text);
          }
        }
        at += n;
      }
      return std::pair{line_echoes, frame_echoes};
    };
    // The whole stream in one chunk is the reference, checked against 16 random sizes from 1 to 64
    // used in turn and then against one byte at a time.
    const auto whole = run_split({stream.size()});
    std::vector<std::size_t> sizes;
    for (int k = 0; k < 16; ++k) sizes.push_back(1 + rng() % 64);
    EXPECT_EQ(run_split(sizes), whole) << "round " << round;
    EXPECT_EQ(run_split({1}), whole) << "round " << round;
  }
}

}  // namespace
}  // namespace valdrin::device
