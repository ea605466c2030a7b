#pragma once
// The two renderings of raw bytes in `serial` echoes.
#include <cstdint>
#include <span>
#include <string>

namespace valdrin::device {

/// "10 02 0A": two upper-case hex digits a byte, one blank between; empty for no bytes.
std::string hex_bytes(std::span<const std::uint8_t> bytes);

/// One character a byte: printable ASCII as itself, tab U+21E5, LF U+240A, CR U+240D,
/// anything else ".".
std::string printable_bytes(std::span<const std::uint8_t> bytes);

}  // namespace valdrin::device
