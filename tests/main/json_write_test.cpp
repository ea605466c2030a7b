#include "main/json_write.hpp"
#include "main/unicode_text.hpp"

#include <gtest/gtest.h>

#include <random>

namespace valdrin {
namespace {

// Byte-by-byte statement of the escaping rules, to hold the writer to.
std::string reference(std::string_view s) {
  const std::string valid = unicode::to_valid_utf8(s);
  std::string out = "\"";
  for (unsigned char c : valid) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

TEST(JsonWrite, StringsMatchTheByteRulesOnAnyInput) {
  std::mt19937 rng(3);
  // Mostly plain text with now and then a byte that needs care.
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x7f", "\xC3\xA9", "\xE2\x80\xA2", "\xF0\x9F\x98\x80",
                                  "\xFF", "\xC3", "\xE2\x80", "\xED\xA0\x80"};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    // Now and then long.
    const int len = static_cast<int>(round % 10 == 0 ? rng() % 1500 : rng() % 80);
    for (int i = 0; i < len; ++i) {
      if (rng() % 10 == 0) {
        s += specials[rng() % std::size(specials)];
      } else if (rng() % 50 == 0) {
        s.push_back(static_cast<char>(rng()));
      } else {
        s.push_back(static_cast<char>('A' + rng() % 26));
      }
    }
    EXPECT_EQ(to_json_text(nlohmann::ordered_json(s)), reference(s)) << "round " << round;
  }
}

TEST(ToValidUtf8, ReplacesEachInvalidSequenceOnceAndKeepsTheRest) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii text, longer than a word", "plain ascii text, longer than a word"},
      {"abcdefgh\xFFijklmnop\xC3\xA9", "abcdefgh" + r + "ijklmnop\xC3\xA9"},
      // A truncated sequence is one invalid sequence, wherever it is cut.
      {"\xE2\x82" "A", r + "A"},
      {"\xE2\x82", r},
      {"Hello \xF0\x90\x80World", "Hello " + r + "World"},
      {"\xC3\xA9\xFF", "\xC3\xA9" + r},
      // Bytes that can never continue what came before count one each.
      {"\xE0\x80\x80", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xC0\xAF", r + r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(unicode::to_valid_utf8(in), out);
    EXPECT_EQ(to_json_text(nlohmann::ordered_json(in)), "\"" + out + "\"");
  }
}

}  // namespace
}  // namespace valdrin
