/*
 * Tests FrameLengthGuard, which scans a client's bytes piece by piece as they arrive and, on a
 * frame whose 8-byte length has its top bit set, zeroes those eight bytes in place and reports
 * tripped(). Other frames pass untouched, and every case is run with pieces of 1, 3 and 7 bytes
 * and the whole, so a header split across scan calls must be caught the same way.
 */
#include "ws/frame_length_guard.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace valdrin::ws {
namespace {

using Bytes = std::vector<unsigned char>;

// A masked client frame header with the given length encoding, then `payload` bytes.
Bytes frame(unsigned len7, std::uint64_t ext, std::size_t ext_bytes, std::size_t payload) {
  // Text with FIN, the mask bit with the 7-bit length, `ext` big-endian in `ext_bytes` bytes, four
  // 0x11 mask bytes, then `payload` bytes.
  Bytes b{0x81, static_cast<unsigned char>(0x80 | len7)};
  for (std::size_t i = ext_bytes; i-- > 0;) b.push_back(static_cast<unsigned char>(ext >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back(0x11);
  b.insert(b.end(), payload, 'p');
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds the stream in pieces of `step` bytes; returns what the library would see.
Bytes through(FrameLengthGuard& guard, Bytes stream, std::size_t step) {
  // The stream is taken by value, and scan gets spans of its bytes, so the guard's changes show in
  // what is returned.
  for (std::size_t at = 0; at < stream.size(); at += step)
    guard.scan({stream.data() + at, std::min(step, stream.size() - at)});
  return stream;
}

TEST(FrameLengthGuard, LeavesValidFramesAloneAndZeroesATopBitLengthAtAnySplit) {
  const Bytes small = frame(5, 0, 0, 5);
  const Bytes medium = frame(126, 300, 2, 300);
  const Bytes large = frame(127, 70000, 8, 70000);
  // 2^63 plus 5 with no payload; bad_seen is the same frame with its eight length bytes, indices 2
  // to 9, zeroed.
  const Bytes bad = frame(127, (1ull << 63) | 5, 8, 0);
  Bytes bad_seen = bad;
  for (std::size_t i = 2; i < 10; ++i) bad_seen[i] = 0;
  struct Case {
    const char* what;
    Bytes stream;
    Bytes expected;
    bool tripped;
  };
  const Case cases[] = {
      {"valid frames of each length form", concat({small, medium, large, small}), concat({small, medium, large, small}), false},
      {"top bit set", bad, bad_seen, true},
      {"top bit set after valid frames", concat({small, large, bad}), concat({small, large, bad_seen}), true},
      {"a 16-bit length is never touched", frame(126, 0x8000, 2, 0x8000), frame(126, 0x8000, 2, 0x8000), false},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, c.stream.size()}) {
      FrameLengthGuard guard;
      EXPECT_EQ(through(guard, c.stream, step), c.expected) << c.what << ", pieces of " << step;
      EXPECT_EQ(guard.tripped(), c.tripped) << c.what << ", pieces of " << step;
    }
  }
}

}  // namespace
}  // namespace valdrin::ws
