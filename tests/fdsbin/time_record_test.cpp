/*
 * Checks format_fds_line, the text that names each field of a time record; the source passed
 * beside the record fills both src and ch.
 */
#include "fdsbin/time_record.hpp"
#include "support/byte_strings.hpp"

#include <gtest/gtest.h>

namespace valdrin::fdsbin {
namespace {

TEST(FormatFdsLine, PrintsEveryFieldWithBulletSeparators) {
  FdsTimeRecord r = test::example_record_fields();
  EXPECT_EQ(format_fds_line(r, 3),
            "[FDS] id=129 \u2022 day=9131 \u2022 12:34:56.789 \u2022 src=3 (in=1, ch=3) \u2022 rssi=-67 \u2022 "
            "seq=0x0102 \u2022 bib=57");

  // Hours wrap at 24, millis beyond 999 print four digits, seq in upper-case hex.
  r.seconds = 25 * 3600 + 5;
  // 25 × 3600 + 5 = 90005 s is 25:00:05, printed as 01:00:05; millis 4095 and bib 65535 print in
  // full.
  r.millis = 4095;
  r.seq = 0xABCD;
  r.rssi = 127;
  r.day = 0;
  r.bib = 65535;
  EXPECT_EQ(format_fds_line(r, 255),
            "[FDS] id=129 \u2022 day=0 \u2022 01:00:05.4095 \u2022 src=255 (in=1, ch=255) \u2022 rssi=127 \u2022 "
            "seq=0xABCD \u2022 bib=65535");

  r.seconds = 0;
  r.millis = 7;
  r.seq = 0x1;
  // Time parts are zero-padded, so 7 ms prints as 007, and seq prints as four hex digits.
  EXPECT_NE(format_fds_line(r, 1).find(" 00:00:00.007 "), std::string::npos);
  EXPECT_NE(format_fds_line(r, 1).find("seq=0x0001 "), std::string::npos);
}

}  // namespace
}  // namespace valdrin::fdsbin
