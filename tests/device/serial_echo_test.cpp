/*
 * Checks serial_echo_text, which writes a serial message as JSON: len and hex come from the bytes,
 * and the ascii field is the given text made valid UTF-8 and escaped. Fixed cases pin the exact
 * output, and a long input checks the hex of every byte value. Random inputs are parsed back with
 * nlohmann::json and compared with values built separately.
 */
#include "device/serial_echo.hpp"

#include "main/unicode_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <string>

namespace valdrin::device {
namespace {

std::string echo(const std::string& ascii, const fdsbin::Bytes& bytes) { return serial_echo_text(ascii, bytes); }

fdsbin::Bytes bytes_of(const std::string& s) { return fdsbin::Bytes(s.begin(), s.end()); }

// Upper-case pairs, one blank between them, none at the end.
std::string hex_of(const fdsbin::Bytes& bytes) {
  // A reference hex built apart from the writer, so the two can be compared.
  std::string hex;
  for (std::uint8_t b : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", b);
    if (!hex.empty()) hex += ' ';
    hex += pair;
  }
  return hex;
}

TEST(SerialEcho, WritesTheSerialTextOfTheBytes) {
  const struct {
    const char* what;
    std::string ascii;
    fdsbin::Bytes bytes;
    std::string text;
  } cases[] = {
      {"nothing", "", {}, R"({"type":"serial","payload":{"len":0,"ascii":"","hex":""}})"},
      {"a line", "AB\r", bytes_of("AB\r"), R"({"type":"serial","payload":{"len":3,"ascii":"AB\r","hex":"41 42 0D"}})"},
      {"quotes and backslashes", "a\"b\\", bytes_of("a\"b\\"),
       R"({"type":"serial","payload":{"len":4,"ascii":"a\"b\\","hex":"61 22 62 5C"}})"},
      {"controls", std::string("\0\x01\x1f\x7f", 4), {0x00, 0x01, 0x1F, 0x7F},
       "{\"type\":\"serial\",\"payload\":{\"len\":4,\"ascii\":\"\\u0000\\u0001\\u001f\x7f\",\"hex\":\"00 01 1F 7F\"}}"},
      {"UTF-8 kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", bytes_of("caf\xC3\xA9 \xF0\x9F\x98\x80"),
       "{\"type\":\"serial\",\"payload\":{\"len\":10,\"ascii\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\","
       "\"hex\":\"63 61 66 C3 A9 20 F0 9F 98 80\"}}"},
      {"bytes that are no UTF-8", "a\xFF" "b", {0x61, 0xFF, 0x62},
       "{\"type\":\"serial\",\"payload\":{\"len\":3,\"ascii\":\"a\xEF\xBF\xBD" "b\",\"hex\":\"61 FF 62\"}}"},
      {"a frame's own text", "[FRAME RX] 02 41", {0x02, 0x41},
       R"({"type":"serial","payload":{"len":2,"ascii":"[FRAME RX] 02 41","hex":"02 41"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(echo(c.ascii, c.bytes), c.text) << c.what;
}

TEST(SerialEcho, HexCoversEveryByteOfLongInput) {
  // Every byte value, once and more.
  fdsbin::Bytes bytes;
  // 7 is odd, so i * 7 modulo 256 runs through all 256 values, and 700 bytes cover each at least
  // twice.
  for (int i = 0; i < 700; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  const auto payload = nlohmann::json::parse(echo("z", bytes)).at("payload");
  EXPECT_EQ(payload.at("len"), 700);
  EXPECT_EQ(payload.at("hex"), hex_of(bytes));
}

// Random lines and frame texts: binary bytes, controls, quotes, multi-byte and broken
// UTF-8, lengths on both sides of the writers' internal blocks. Each text must read
// back as JSON holding what was seen.
TEST(SerialEcho, RandomInputReadsBackAsWhatWasSeen) {
  std::mt19937 rng(11);
  // Complete, truncated and invalid UTF-8 sequences sit beside quotes, controls and the frame tag.
  const std::string pieces[] = {"\"", "\\", "\r", "\x01", "\x7f", "\xC3\xA9", "\xE2\x80\xA2", "\xF0\x9F\x98\x80",
                                "\xFF", "\xC3", "\xE2\x80", "\xED\xA0\x80", "[FRAME RX] ", std::string(1, '\0')};
  for (int round = 0; round < 3000; ++round) {
    std::string ascii;
    // Every third round may reach 1199 bytes, and the others stay below 90.
    const std::size_t len = round % 3 == 0 ? rng() % 1200 : rng() % 90;
    while (ascii.size() < len) {
      switch (rng() % 3) {
        case 0: ascii += pieces[rng() % std::size(pieces)]; break;
        case 1: ascii.push_back(static_cast<char>(rng())); break;
        default: ascii.push_back(static_cast<char>('a' + rng() % 26)); break;
      }
    }
    // A line echoes its own bytes; a frame echo carries a text of its own.
    const bool line = rng() % 2 == 0;
    fdsbin::Bytes bytes(ascii.begin(), ascii.end());
    // For a frame the bytes are cut, or padded with one random value, to under 600, so len and hex
    // no longer match the text.
    if (!line) bytes.resize(rng() % 600, static_cast<std::uint8_t>(rng()));
    const auto text = echo(ascii, bytes);
    // Parsing without exceptions marks bad JSON as discarded.
    const auto read = nlohmann::ordered_json::parse(text, nullptr, false);
    ASSERT_FALSE(read.is_discarded()) << "round " << round << ": " << text;
    // ordered_json keeps keys as written, so the comparison also checks their order; the text is
    // expected as to_valid_utf8 gives it.
    const nlohmann::ordered_json expected{
        {"type", "serial"},
        {"payload", {{"len", bytes.size()}, {"ascii", unicode::to_valid_utf8(ascii)}, {"hex", hex_of(bytes)}}}};
    ASSERT_EQ(read, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace valdrin::device
