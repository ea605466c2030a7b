/*
 * Checks two byte renderings: hex_bytes writes each byte as two upper-case hex digits with single
 * blanks between, and printable_bytes writes one character per byte, printable ASCII as itself,
 * tab, line feed and carriage return as visible symbols, and every other byte, each byte of a
 * UTF-8 sequence included, as a dot.
 */
#include "device/byte_text.hpp"
#include "support/byte_strings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace valdrin::device {
namespace {

using test::hex;

TEST(HexBytes, TwoUpperCaseDigitsSeparatedByBlanks) {
  EXPECT_EQ(hex_bytes({}), "");
  EXPECT_EQ(hex_bytes(hex("0A")), "0A");
  EXPECT_EQ(hex_bytes(hex("10 02 0A")), "10 02 0A");
  EXPECT_EQ(hex_bytes(hex("00 FF ab")), "00 FF AB");
  // Every byte value, no blank at the end.
  std::vector<std::uint8_t> bytes;
  std::string want;
  // i * 7 wraps modulo 256, and since 7 is odd each run of 256 values of i covers every byte; 700
  // goes round more than twice.
  for (int i = 0; i < 700; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(i * 7));
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", bytes.back());
    want += (i ? " " : "") + std::string(buf);
  }
  EXPECT_EQ(hex_bytes(bytes), want);
}

TEST(PrintableBytes, OneCharacterPerByte) {
  EXPECT_EQ(printable_bytes({}), "");
  EXPECT_EQ(printable_bytes(hex("10 02 0D 41")), "..\u240DA");
  EXPECT_EQ(printable_bytes(hex("09 0A 0B 0C 0D")), "\u21E5\u240A..\u240D");
  EXPECT_EQ(printable_bytes(hex("1F 20 7E 7F 80 C3 A9 FF")), ". ~.....");
}

}  // namespace
}  // namespace valdrin::device
