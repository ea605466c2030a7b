/*
 * Renders byte spans as text for serial echoes: as blank-separated hex, or as printable characters
 * with visible marks for tab, LF and CR.
 */
#include "device/byte_text.hpp"

namespace valdrin::device {

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (bytes.empty()) return out;
  // Three characters per byte minus the last blank: 3 bytes reserve 8, as in "10 02 0A"; the empty
  // check above keeps size*3-1 from wrapping.
  out.reserve(bytes.size() * 3 - 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

std::string printable_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Only a lower bound: each tab, LF or CR mark takes three UTF-8 bytes.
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
