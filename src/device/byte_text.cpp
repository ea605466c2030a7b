#include "device/byte_text.hpp"

#include <algorithm>
#include <cstring>

namespace valdrin::device {

namespace {

// "00 " to "FF ", four bytes apart so that each goes out with one fixed-size copy.
struct HexTable {
  char text[256][4];
  constexpr HexTable() : text{} {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      text[b][0] = kHex[b >> 4];
      text[b][1] = kHex[b & 0xF];
      text[b][2] = ' ';
    }
  }
};
constexpr HexTable kHexTable;

}  // namespace

std::size_t hex_size(std::size_t n) { return n == 0 ? 0 : n * 3 - 1; }

void append_hex_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  // Through a stack buffer, each byte with its trailing blank; the last blank is dropped.
  constexpr std::size_t kBlock = 256;
  char buf[kBlock * 3 + 1];
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, bytes.size() - at);
    char* p = buf;
    for (std::size_t k = 0; k < n; ++k, p += 3) std::memcpy(p, kHexTable.text[bytes[at + k]], 4);
    out.append(buf, at + n == bytes.size() ? n * 3 - 1 : n * 3);
  }
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(hex_size(bytes.size()));
  append_hex_bytes(out, bytes);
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
