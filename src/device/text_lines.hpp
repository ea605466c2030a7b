#pragma once
// The text-line buffer of the serial reader: received bytes not yet cut into lines.
#include "fdsbin/frame_envelope.hpp"

#include <cstddef>
#include <optional>

namespace valdrin::device {

class TextLineBuffer {
 public:
  /// Bytes waiting for a line end are capped; the oldest go first. A device that never
  /// sends CR or LF must not grow memory without end.
  static constexpr std::size_t kCap = 64 * 1024;

  TextLineBuffer();

  /// Appends a chunk. A line handed out earlier is no longer valid afterwards.
  void append(fdsbin::ByteView chunk);

  /// The next line: the bytes before the first CR or LF, with that byte and every CR or
  /// LF right after it removed, so CR LF, LF CR and blank lines end one line only. The
  /// line may be empty. nullopt when no line end is waiting; the bytes beyond the cap
  /// are dropped at that point.
  std::optional<fdsbin::ByteView> next_line();

  /// Bytes waiting for a line end.
  std::size_t pending() const { return bytes_.size() - head_; }

 private:
  // Unconsumed bytes are bytes_[head_, end); [head_, scanned_) holds no CR or LF.
  fdsbin::Bytes bytes_;
  std::size_t head_ = 0;
  std::size_t scanned_ = 0;
};

}  // namespace valdrin::device
