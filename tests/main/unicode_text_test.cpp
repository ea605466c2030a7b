#include "main/unicode_text.hpp"

#include <gtest/gtest.h>

namespace valdrin::unicode {
namespace {

TEST(ToUpper, AsciiShortcutAgreesWithTheCaseTables) {
  // A non-ASCII letter sends the whole text through ICU; the ASCII part must come out
  // the same as on its own.
  for (int c = 1; c < 0x80; ++c) {
    const std::string ascii(1, static_cast<char>(c));
    EXPECT_EQ(to_upper(ascii + "\xC3\xA9"), to_upper(ascii) + "\xC3\x89") << c;
  }
  EXPECT_EQ(to_upper("straße c1"), "STRASSE C1");
  EXPECT_EQ(to_upper("com1"), "COM1");
}

}  // namespace
}  // namespace valdrin::unicode
