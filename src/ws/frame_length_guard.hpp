#pragma once
// Follows the frames a client sends, byte by byte as they arrive, to catch a 64-bit
// payload length whose most significant bit is set: RFC 6455 5.2 makes that a protocol
// error, but the WebSocket library takes it as a length. The guard zeroes such a
// length before the library reads it; the library refuses a 64-bit length under 65536
// as not canonical and fails the connection with 1002, as it does for other malformed
// headers.
#include <cstddef>
#include <cstdint>
#include <span>

namespace valdrin::ws {

class FrameLengthGuard {
 public:
  /// Looks at the next bytes of the stream, in order, and rewrites a bad length.
  void scan(std::span<unsigned char> bytes);
  /// True once a bad length was seen; the guard then looks at nothing more.
  bool tripped() const { return state_ == State::tripped; }

 private:
  enum class State { first, second, length, mask, payload, tripped };
  State state_ = State::first;
  bool masked_ = false;
  unsigned length_bytes_ = 0;  // length bytes still to come
  unsigned mask_bytes_ = 0;
  std::uint64_t remaining_ = 0;  // payload bytes still to come
  bool zeroing_ = false;
};

}  // namespace valdrin::ws
