#include "device/byte_text.hpp"
#include "support/byte_strings.hpp"

#include <gtest/gtest.h>

namespace valdrin::device {
namespace {

using test::hex;

TEST(HexBytes, TwoUpperCaseDigitsSeparatedByBlanks) {
  EXPECT_EQ(hex_bytes({}), "");
  EXPECT_EQ(hex_bytes(hex("0A")), "0A");
  EXPECT_EQ(hex_bytes(hex("10 02 0A")), "10 02 0A");
  EXPECT_EQ(hex_bytes(hex("00 FF ab")), "00 FF AB");
}

TEST(PrintableBytes, OneCharacterPerByte) {
  EXPECT_EQ(printable_bytes({}), "");
  EXPECT_EQ(printable_bytes(hex("10 02 0D 41")), "..\u240DA");
  EXPECT_EQ(printable_bytes(hex("09 0A 0B 0C 0D")), "\u21E5\u240A..\u240D");
  EXPECT_EQ(printable_bytes(hex("1F 20 7E 7F 80 C3 A9 FF")), ". ~.....");
}

}  // namespace
}  // namespace valdrin::device
