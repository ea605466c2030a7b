/*
 * Encodes in its constructor the 2-, 4- or 10-byte header that goes in front of a payload of a
 * given length, and exposes it as an Asio buffer or a string view; both point into the object, so
 * it must outlive any write that uses them.
 */
#pragma once
// The header of an unmasked, final frame as a server sends it (RFC 6455 5.2).
#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace valdrin::ws {

class FrameHeader {
 public:
  static constexpr std::uint8_t kText = 0x1;

  FrameHeader(std::uint8_t opcode, std::uint64_t length) {
    bytes_[0] = static_cast<std::uint8_t>(0x80 | opcode);  // FIN
    if (length < 126) {
      bytes_[1] = static_cast<std::uint8_t>(length);
      size_ = 2;
    } else if (length <= 0xFFFF) {
      bytes_[1] = 126;
      // Length 300 takes the 16-bit form: 126, then 0x01 and 0x2C, most significant first, four
      // bytes in all.
      for (int i = 0; i < 2; ++i) bytes_[2 + i] = static_cast<std::uint8_t>(length >> (8 * (1 - i)));
      size_ = 4;
    } else {
      bytes_[1] = 127;
      for (int i = 0; i < 8; ++i) bytes_[2 + i] = static_cast<std::uint8_t>(length >> (8 * (7 - i)));
      size_ = 10;
    }
  }

  boost::asio::const_buffer buffer() const { return {bytes_.data(), size_}; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(bytes_.data()), size_}; }

 private:
  std::array<std::uint8_t, 10> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace valdrin::ws
