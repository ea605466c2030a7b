#include "device/byte_text.hpp"

namespace valdrin::device {

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (bytes.empty()) return {};
  std::string out(bytes.size() * 3 - 1, ' ');
  char* p = out.data();
  for (std::uint8_t b : bytes) {
    p[0] = kHex[b >> 4];
    p[1] = kHex[b & 0xF];
    p += 3;
  }
  return out;
}

std::string printable_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b >= 0x20 && b <= 0x7E) {
      out.push_back(static_cast<char>(b));
    } else if (b == 0x09) {
      out += "\u21E5";
    } else if (b == 0x0A) {
      out += "\u240A";
    } else if (b == 0x0D) {
      out += "\u240D";
    } else {
      out.push_back('.');
    }
  }
  return out;
}

}  // namespace valdrin::device
