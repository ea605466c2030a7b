/*
 * Checks the framing and decoding of FDS messages. validate_frame takes a whole frame and yields
 * its unstuffed payload or nothing, describe_fds_payload turns a payload into one display line,
 * decode_time_record reads the fields of a time record, and build_read_param_request makes the
 * frame that asks one node for its parameters. The built requests are fed back through
 * validate_frame, so building and framing are checked against each other.
 */
#include "device/fds_payload.hpp"
#include "support/byte_strings.hpp"

#include <gtest/gtest.h>

namespace valdrin::device {
namespace {

using test::hex;

// A frame passes with its check bytes computed over either the stuffed or the unstuffed data. The
// last byte holds lrc1 and the one before it lrc2, so swapping them fails. The two bytes after 10
// 02 take no part in the check: in "headers are not covered" they are AA 10, and 00 00 still
// matches the empty payload.
TEST(ValidateFrame, AcceptsShapeAndEitherCheckRule) {
  const struct {
    const char* name;
    Bytes frame;
    std::optional<Bytes> payload;
  } cases[] = {
      {"example record", test::example_time_record(),
       hex("81 00 F0 B0 00 00 AB 23 15 23 A5 03 02 01 39 00 00 01 BD")},
      {"empty payload", hex("10 02 00 00 10 03 00 00"), Bytes{}},
      {"headers are not covered", hex("10 02 AA 10 10 03 00 00"), Bytes{}},
      // Data 03 10 10 00 stuffed: pair (lrc1, lrc2) = (23, 5C) over the stuffed bytes ...
      {"check over stuffed data", hex("10 02 00 02 03 10 10 00 10 03 5C 23"), hex("03 10 00")},
      // ... and (13, 29) over the unstuffed payload 03 10 00.
      {"check over unstuffed data", hex("10 02 00 02 03 10 10 00 10 03 29 13"), hex("03 10 00")},
      {"wrong lrc1", hex("10 02 00 02 03 10 10 00 10 03 5C 24"), std::nullopt},
      {"check bytes swapped", hex("10 02 00 02 03 10 10 00 10 03 23 5C"), std::nullopt},
      {"begins with a DLE run", hex("10 10 02 00 00 10 03 00 00"), std::nullopt},
      {"too short", hex("10 02 00 10 03 00 00"), std::nullopt},
      {"no DLE ETX before the check bytes", hex("10 02 00 00 10 04 00 00"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_frame(c.frame), c.payload) << c.name;
}

TEST(DescribeFdsPayload, OneLinePerMessageKind) {
  const struct {
    Bytes payload;
    const char* text;
  } cases[] = {
      {hex("81 00 F0 B0 00 00 AB 23 15 23 A5 03 02 01 39 00 00 01 BD"),
       "[FDS] id=129 \u2022 day=9131 \u2022 12:34:56.789 \u2022 src=3 (in=1, ch=3) \u2022 rssi=-67 \u2022 "
       "seq=0x0102 \u2022 bib=57"},
      {hex("04 10 00 05"), "[FDS] ParamResp id=16 data=[00, 05]"},
      {hex("04 07"), "[FDS] ParamResp id=7 data=[]"},
      {hex("04 FF AB"), "[FDS] ParamResp id=255 data=[AB]"},
      {hex("04"), "[FDS] id=4 payloadLen=1"},
      {hex("83"), "[FDS] TimeTick(131)"},
      {hex("83 01 02"), "[FDS] TimeTick(131)"},
      {{}, "[FDS] id=0 payloadLen=0"},
      {hex("81 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), "[FDS] id=129 payloadLen=18"},
      {hex("84 01"), "[FDS] id=132 payloadLen=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_fds_payload(c.payload), c.text);
}

TEST(DecodeTimeRecord, ReadsTheExampleRecord) {
  const auto payload = hex("82 00 F0 B0 00 00 AB 23 15 23 A5 03 02 01 39 00 00 01 BD 77 77");
  ASSERT_TRUE(is_time_record(payload));
  auto want = test::example_record_fields();
  want.id = 0x82;
  EXPECT_EQ(decode_time_record(payload), want);

  // Nibbles of byte 9 and the bits of byte 10 are read apart.
  const auto other = hex("88 00 FF FF FF FF FF FF FF FF 1F 00 00 00 00 00 00 00 80");
  const auto r = decode_time_record(other);
  EXPECT_EQ(r.seconds, 0xFFFFFFFFu);
  EXPECT_EQ(r.millis, 0xFFF);
  EXPECT_EQ(r.micros, 0xF1F);
  EXPECT_EQ(r.battery, (fdsbin::BatteryStatus{15, true, false}));
  // The last of the 19 bytes, 80, is read as a signed value, giving -128.
  EXPECT_EQ(r.rssi, -128);
}

TEST(BuildReadParamRequest, OneRequestPerNode) {
  EXPECT_EQ(build_read_param_request(1), (ReadParamRequest{0x10, 0x02, 0x00, 0x02, 0x03, 0x10, 0x10, 0x00, 0x10,
                                                           0x03, 0x5C, 0x23}));
  // Node n is sent as k = n - 1, and each step raises both check bytes by one. For n = 3 this
  // gives k = 2 with check bytes 5E and 25.
  for (std::uint8_t n = 1; n <= 6; ++n) {
    const std::uint8_t k = n - 1;
    const ReadParamRequest want{0x10, 0x02, 0x00, 0x02, 0x03, 0x10, 0x10, k, 0x10, 0x03,
                                static_cast<std::uint8_t>(0x5B + n), static_cast<std::uint8_t>(0x22 + n)};
    EXPECT_EQ(build_read_param_request(n), want) << int{n};
    // Read back, the stuffed 10 10 pair collapses to a single 10, which leaves the payload 03 10
    // k.
    EXPECT_EQ(validate_frame(want), test::concat({hex("03 10"), Bytes{k}})) << int{n};
  }
}

}  // namespace
}  // namespace valdrin::device
