#pragma once
// FdsFramer: cuts FDS frames out of the device's byte stream, one chunk at a time.
// It never fails: bytes outside a frame are skipped, and whatever lies between
// DLE STX and DLE ETX becomes a frame for the validator to judge.
#include "fdsbin/frame_envelope.hpp"

#include <cstdint>
#include <vector>

namespace valdrin::fdsbin {

enum class FdsFramerState : std::uint8_t {
  WaitDle = 0,
  AfterDle = 1,
  Header1 = 2,
  Header2 = 3,
  Data = 4,
  DataDle = 5,
  Check1 = 6,
  Check2 = 7,
};

/// A frame still open after this many bytes is dropped and the splitter waits for the
/// next DLE: device frames are tens of bytes, and a stream that never closes its frame
/// must not grow memory without end.
inline constexpr std::size_t kMaxFrameSize = 64 * 1024;

struct FdsFramer {
  Bytes raw;  // the frame being received, from its DLE STX, exactly as received
  FdsFramerState state = FdsFramerState::WaitDle;
};

/// Frames end to end in one buffer, reused from chunk to chunk: no allocation per frame.
class FrameList {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  ByteView operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return ByteView(bytes_).subspan(begin, ends_[i] - begin);
  }
  void push_back(ByteView frame);
  void clear();
  /// Drops the first n frames.
  void erase_front(std::size_t n);

 private:
  Bytes bytes_;
  std::vector<std::size_t> ends_;  // end of each frame in bytes_
};

/// Feeds a chunk (any length, possibly empty) through the framer and appends a copy of
/// every frame completed within it to `frames`, in the order in which they end. The
/// bytes of an unfinished frame stay in the framer for the next call.
void split_frames(FdsFramer& framer, ByteView chunk, std::vector<Bytes>& frames);
void split_frames(FdsFramer& framer, ByteView chunk, FrameList& frames);

}  // namespace valdrin::fdsbin
