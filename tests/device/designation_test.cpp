#include "device/designation.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace valdrin::device
