/*
 * scan runs a byte-level state machine over each chunk as it is read: the first header byte, the
 * second with its mask bit and 7-bit length, 2 or 8 extended length bytes, 4 mask bytes, then the
 * payload. The state persists between calls, so a header split across reads is still followed.
 */
#include "ws/frame_length_guard.hpp"

#include <algorithm>

namespace valdrin::ws {

void FrameLengthGuard::scan(std::span<unsigned char> bytes) {
  std::size_t i = 0;
  auto after_length = [this] {
    if (masked_) {
      mask_bytes_ = 4;
      state_ = State::mask;
    } else {
      state_ = remaining_ > 0 ? State::payload : State::first;
    }
  };
  while (i < bytes.size()) {
    switch (state_) {
      case State::tripped:
        return;
      case State::first:
        ++i;
        state_ = State::second;
        break;
      case State::second: {
        const unsigned char b = bytes[i++];
        masked_ = (b & 0x80) != 0;
        const unsigned len7 = b & 0x7f;
        remaining_ = 0;
        if (len7 == 126 || len7 == 127) {
          length_bytes_ = len7 == 126 ? 2 : 8;
          zeroing_ = false;
          state_ = State::length;
        } else {
          remaining_ = len7;
          after_length();
        }
        break;
      }
      case State::length: {
        unsigned char& b = bytes[i++];
        // Only the first of the eight length bytes is tested; from there it and every later length
        // byte are zeroed in place, so the library reads a length of 0.
        if (length_bytes_ == 8 && (b & 0x80)) zeroing_ = true;
        if (zeroing_) b = 0;
        remaining_ = (remaining_ << 8) | b;
        if (--length_bytes_ == 0) {
          if (zeroing_) {
            state_ = State::tripped;
            return;
          }
          after_length();
        }
        break;
      }
      case State::mask:
        ++i;
        if (--mask_bytes_ == 0) state_ = remaining_ > 0 ? State::payload : State::first;
        break;
      case State::payload: {
        // Payload is skipped in bulk: with 1000 bytes to come and 300 left in this chunk, 300 are
        // skipped and 700 remain.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
        i += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::first;
        break;
      }
    }
  }
}

}  // namespace valdrin::ws
