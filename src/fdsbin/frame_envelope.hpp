#pragma once
// The FDS binary frame envelope: DLE STX H1 H2 <data, every DLE doubled> DLE ETX C1 C2,
// where C1 C2 are lrc2 then lrc1 of the check pair.
#include <cstdint>
#include <span>
#include <vector>

namespace valdrin::fdsbin {

inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
/// DLE STX H1 H2 DLE ETX C1 C2: a frame without data.
inline constexpr std::size_t kMinFrameSize = 8;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct LrcPair {
  std::uint8_t lrc1 = 0;  // sum of the bytes, modulo 256; the frame's last byte
  std::uint8_t lrc2 = 0;  // sum of the running lrc1 values; sent before lrc1
  friend bool operator==(const LrcPair&, const LrcPair&) = default;
};

LrcPair lrc_pair(ByteView bytes);

/// Copies the bytes, skipping the byte after each DLE whatever it is: 10 10 -> 10,
/// 10 41 -> 10. A final DLE stays.
Bytes unstuff_dle(ByteView bytes);

/// Doubles every DLE.
Bytes stuff_dle(ByteView bytes);

/// A complete frame with the payload stuffed and the check pair taken over the stuffed
/// data, the rule of the requests this program sends to the device.
Bytes encode_frame(std::uint8_t h1, std::uint8_t h2, ByteView payload);

}  // namespace valdrin::fdsbin
