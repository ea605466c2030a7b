/*
 * Builds the FDS envelope pieces: the two running check sums, DLE doubling and undoubling, and
 * encode_frame, which stuffs the payload first and then takes the check pair over the stuffed
 * bytes.
 */
#include "fdsbin/frame_envelope.hpp"

namespace valdrin::fdsbin {

LrcPair lrc_pair(ByteView bytes) {
  LrcPair p;
  for (std::uint8_t b : bytes) {
    p.lrc1 = static_cast<std::uint8_t>(p.lrc1 + b);
    // Bytes 01 02 give lrc1 01 then 03 and lrc2 01 then 04; both sums wrap modulo 256.
    p.lrc2 = static_cast<std::uint8_t>(p.lrc2 + p.lrc1);
  }
  return p;
}

Bytes unstuff_dle(ByteView bytes) {
  Bytes out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kDle) ++i;
  }
  return out;
}

Bytes stuff_dle(ByteView bytes) {
  Bytes out;
  // The +4 is room for a few doubled DLEs; more only makes the vector grow.
  out.reserve(bytes.size() + 4);
  for (std::uint8_t b : bytes) {
    out.push_back(b);
    if (b == kDle) out.push_back(kDle);
  }
  return out;
}

Bytes encode_frame(std::uint8_t h1, std::uint8_t h2, ByteView payload) {
  const Bytes data = stuff_dle(payload);
  const LrcPair check = lrc_pair(data);
  Bytes out;
  out.reserve(data.size() + kMinFrameSize);
  out.insert(out.end(), {kDle, kStx, h1, h2});
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), {kDle, kEtx, check.lrc2, check.lrc1});
  return out;
}

}  // namespace valdrin::fdsbin
