#include "device/designation.hpp"

#include "main/unicode_text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <random>
#include <string>

namespace valdrin::device {
namespace {

TEST(ParseDesignation, RulesInOrder) {
  const struct {
    const char* line;
    std::optional<Designation> want;
  } cases[] = {
      // TN: the third token, 1 to 8.
      {"TN 0001 3", Designation{"3", 3, 3}},
      {"tn x 08", Designation{"8", 8, 8}},
      {"TN x +2 extra", Designation{"2", 2, 2}},
      {"tn x 12", std::nullopt},
      {"TN 1", std::nullopt},
      {"TN x 0", std::nullopt},
      {"TNX 1 3", std::nullopt},
      // C: the first token starting with C and two bytes or more.
      {"C1", Designation{"C1", 1, 3}},
      {"c2", Designation{"C2", 2, 4}},
      {"C3", Designation{"C3", 3, 5}},
      {"C12", Designation{"C12", 12, 5}},
      {"C255", Designation{"C255", 255, 5}},
      {"C+1", Designation{"C1", 1, 3}},
      {"C007", Designation{"C7", 7, 5}},
      {"C C2", Designation{"C2", 2, 4}},
      {"x c1 y", Designation{"C1", 1, 3}},
      {"C0 M1", Designation{"M1", 1, 1}},
      {"CX C1", std::nullopt},
      {"C256", std::nullopt},
      {"C-1", std::nullopt},
      {"C+", std::nullopt},
      {"C1 TN x 4", Designation{"C1", 1, 3}},
      {"TN x 9 C2", Designation{"C2", 2, 4}},
      // M: the first token starting with M, rest 1 or 2.
      {"M1", Designation{"M1", 1, 1}},
      {"m2", Designation{"M2", 2, 2}},
      {"M3 05", std::nullopt},
      {"M3 M1", std::nullopt},
      // A leading number of one or two digits.
      {"05 xx", Designation{"5", 5, 5}},
      {"7abc", Designation{"7", 7, 7}},
      {"  \t8  ", Designation{"8", 8, 8}},
      {"123", std::nullopt},
      {"12", std::nullopt},
      {"0", std::nullopt},
      {"9", std::nullopt},
      {"+5", std::nullopt},
      {"", std::nullopt},
      {"hello", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_designation(c.line), c.want) << '"' << c.line << '"';
}

TEST(ParseDesignation, UnicodeWhiteSpaceAndCasing) {
  const struct {
    const char* line;
    std::optional<Designation> want;
  } cases[] = {
      // No-break space and ideographic space separate tokens and are trimmed.
      {"\u00A0tn\u00A0x\u30003\u2003", Designation{"3", 3, 3}},
      {"\u20034", Designation{"4", 4, 4}},
      // Full-width digits are not ASCII digits.
      {"C\uFF11", std::nullopt},
      {"\uFF15", std::nullopt},
      // Upper-casing that grows a character: "ß" becomes "SS" and the C token still wins.
      {"straße c1", Designation{"C1", 1, 3}},
      // A replacement character from a bad byte is just another character.
      {"\uFFFD1", std::nullopt},
      {"C\uFFFD C2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_designation(c.line), c.want) << '"' << c.line << '"';
}

// may_hold_designation reads the raw text on the grounds that upper-casing any other
// character never yields a digit, "+", white space, a lone C or M or T or N, or "TN",
// and never removes a character. Checked here against every code point of the ICU in
// use.
TEST(MayHoldDesignation, UpperCasingMakesNoDigitSpaceOrLoneCOrM) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    char buf[4];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, c);
    const std::string s(buf, static_cast<std::size_t>(len));
    const std::string up = unicode::to_upper(s);
    ASSERT_FALSE(up.empty()) << std::hex << c;
    const bool space = u_isUWhiteSpace(c);
    if (space) {
      ASSERT_EQ(up, s) << std::hex << c;
      continue;
    }
    if (c < 0x80 && std::string_view("0123456789+cCmMtTnN").find(static_cast<char>(c)) != std::string_view::npos) {
      continue;
    }
    for (const char* lone : {"C", "M", "T", "N", "TN"}) ASSERT_NE(up, lone) << std::hex << c;
    const auto* p = reinterpret_cast<const std::uint8_t*>(up.data());
    const auto n = static_cast<std::int32_t>(up.size());
    for (std::int32_t i = 0; i < n;) {
      UChar32 u;
      U8_NEXT(p, i, n, u);
      ASSERT_FALSE(u_isUWhiteSpace(u)) << std::hex << c;
      ASSERT_FALSE((u >= '0' && u <= '9') || u == '+') << std::hex << c;
    }
  }
}

// The shortcut and the full reading agree on random lines built from the characters
// the rules care about, casing traps ("ß", "ŉ", "ﬆ", dotless i, long s), other white
// space and bytes that are not UTF-8.
TEST(MayHoldDesignation, ShortcutAgreesWithFullReading) {
  const char* pieces[] = {"TN", "tn", "Tn ", "x ", " 3", "C1", "m2", "T", "t", "N", "n", "C", "c", "M", "m", "+",
                          "-", "0", "1", "2", "3", "7", "9",
                          " ", "\t", "\u00A0", "\u3000", "\u2003", "\u0085", "x", "\u00DF", "\u0149", "\uFB06",
                          "\u0131", "\u017F", "\u1E97", "\uFF11", "\xFF", "\xC3", "\xE2\x80", "\x80", "\x0B"};
  std::mt19937 rng(7);
  int held = 0, by_tn = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string line;
    const int n = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) line += pieces[rng() % std::size(pieces)];
    const auto full = parse_designation_upper_cased(line);
    if (full) {
      ++held;
      // A numeric label on a line that starts with "TN" can only come from the TN rule.
      const bool tn_first = unicode::to_upper(unicode::trim(line)).rfind("TN", 0) == 0;
      by_tn += full->label == std::to_string(full->channel) && tn_first;
      ASSERT_TRUE(may_hold_designation(line)) << '"' << line << '"';
    }
    ASSERT_EQ(parse_designation(line), full) << '"' << line << '"';
  }
  EXPECT_GT(held, 1000);  // the table really reaches designations
  EXPECT_GT(by_tn, 100);  // the TN rule among them
}

}  // namespace
}  // namespace valdrin::device
