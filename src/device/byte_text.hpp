#pragma once
// The two renderings of raw bytes in `serial` echoes.
#include <cstdint>
#include <span>
#include <string>

namespace valdrin::device {

/// "10 02 0A": two upper-case hex digits a byte, one blank between; empty for no bytes.
std::string hex_bytes(std::span<const std::uint8_t> bytes);
/// hex_bytes appended to out; hex_size(n) is its length for n bytes.
void append_hex_bytes(std::string& out, std::span<const std::uint8_t> bytes);
std::size_t hex_size(std::size_t n);

/// One character a byte: printable ASCII as itself, tab U+21E5, LF U+240A, CR U+240D,
/// anything else ".".
std::string printable_bytes(std::span<const std::uint8_t> bytes);

}  // namespace valdrin::device
