#include "device/serial_echo.hpp"

#include "device/byte_text.hpp"
#include "main/unicode_text.hpp"
#include "main/outgoing.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace valdrin::device {
namespace {

// The one-go echo against the general path through SerialMsg, on random lines and
// frame texts: binary bytes, controls, quotes, multi-byte and broken UTF-8, lengths on
// both sides of the writers' internal blocks.
TEST(SerialEcho, SameTextAsTheGeneralSerialiser) {
  std::mt19937 rng(11);
  const std::string pieces[] = {"\"", "\\", "\r", "\x01", "\x7f", "\xC3\xA9", "\xE2\x80\xA2", "\xF0\x9F\x98\x80",
                                "\xFF", "\xC3", "\xE2\x80", "\xED\xA0\x80", "[FRAME RX] ", std::string(1, '\0')};
  for (int round = 0; round < 3000; ++round) {
    std::string ascii;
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
    if (!line) bytes.resize(rng() % 600, static_cast<std::uint8_t>(rng()));
    ASSERT_EQ(serial_echo_text(ascii, bytes), serialize_outgoing(SerialMsg{bytes.size(), unicode::to_valid_utf8(ascii), hex_bytes(bytes)}))
        << "round " << round;
  }
}

}  // namespace
}  // namespace valdrin::device
