/*
 * Checks the frame envelope helpers: the two LRC sums, DLE stuffing and unstuffing, and
 * encode_frame, which writes DLE STX, two header bytes, the stuffed payload, DLE ETX and the check
 * bytes.
 */
#include "fdsbin/frame_envelope.hpp"
#include "support/byte_strings.hpp"

#include <gtest/gtest.h>

namespace valdrin::fdsbin {
namespace {

using test::hex;

TEST(LrcPair, SumsAndRunningSums) {
  EXPECT_EQ(lrc_pair({}), (LrcPair{0, 0}));
  // 01 02 03: lrc1 = 6, lrc2 = 1 + 3 + 6.
  EXPECT_EQ(lrc_pair(hex("01 02 03")), (LrcPair{6, 10}));
  // Both wrap modulo 256.
  EXPECT_EQ(lrc_pair(hex("FF FF")), (LrcPair{0xFE, 0xFD}));
  // The example record's data gives its check bytes F0 C9 (lrc2, lrc1).
  const auto frame = test::example_time_record();
  // The data lies between the four-byte head (DLE STX and two header bytes) and the four-byte tail
  // (DLE ETX and two check bytes).
  const ByteView data(frame.data() + 4, frame.size() - 8);
  EXPECT_EQ(lrc_pair(data), (LrcPair{0xC9, 0xF0}));
}

TEST(UnstuffDle, SkipsTheByteAfterEachDle) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"10 10 10 03", "10 10"},
      {"10 41 42", "10 42"},
      {"41 10", "41 10"},  // a final DLE stays
      {"01 10 10 02", "01 10 02"},
  };
  // Each DLE is kept and the byte after it dropped, so 10 10 10 03 keeps the first and the third
  // DLE.
  for (const auto& c : cases) EXPECT_EQ(unstuff_dle(hex(c.in)), hex(c.out)) << c.in;
}

TEST(StuffDle, RoundTripsThroughUnstuff) {
  const Bytes payload = hex("10 00 10 10 03 10");
  EXPECT_EQ(stuff_dle(payload), hex("10 10 00 10 10 10 10 03 10 10"));
  EXPECT_EQ(unstuff_dle(stuff_dle(payload)), payload);
}

TEST(EncodeFrame, ChecksTheStuffedData) {
  // The sums run over the stuffed data 03 10 10 00: lrc1 = 0x23, and the running sums 03, 13, 23,
  // 23 add to 0x5C, written before lrc1.
  EXPECT_EQ(encode_frame(0x00, 0x02, hex("03 10 00")), hex("10 02 00 02 03 10 10 00 10 03 5C 23"));
  // Header bytes are not stuffed, and an empty payload gives check bytes 00 00.
  EXPECT_EQ(encode_frame(0x10, 0x10, {}), hex("10 02 10 10 10 03 00 00"));
}

}  // namespace
}  // namespace valdrin::fdsbin
