#include "fdsbin/frame_splitter.hpp"

#include <cstring>

namespace valdrin::fdsbin {

namespace {

// Index of the next DLE in chunk from `from`, or chunk.size().
std::size_t next_dle(ByteView chunk, std::size_t from) {
  const void* p = std::memchr(chunk.data() + from, kDle, chunk.size() - from);
  return p ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - chunk.data()) : chunk.size();
}

// The splitter proper; `emit` receives each completed frame, valid until it returns.
template <typename Emit>
void split(FdsFramer& f, ByteView chunk, Emit&& emit) {
  using S = FdsFramerState;
  std::size_t i = 0;
  while (i < chunk.size()) {
    // Outside a frame and inside its data only a DLE matters: skip or copy up to it.
    if (f.state == S::WaitDle) {
      i = next_dle(chunk, i);
      if (i == chunk.size()) break;
      f.raw.assign(1, kDle);
      f.state = S::AfterDle;
      ++i;
      continue;
    }
    if (f.state == S::Data) {
      const std::size_t dle = next_dle(chunk, i);
      if (f.raw.size() + (dle - i) >= kMaxFrameSize) {
        // The frame outgrew the cap within this run; what is left of the run holds no
        // DLE, so waiting for one resumes at `dle`.
        f.raw.clear();
        f.state = S::WaitDle;
        i = dle;
        continue;
      }
      f.raw.insert(f.raw.end(), chunk.begin() + static_cast<std::ptrdiff_t>(i),
                   chunk.begin() + static_cast<std::ptrdiff_t>(dle));
      i = dle;
      if (i == chunk.size()) break;
    }
    const std::uint8_t b = chunk[i++];
    switch (f.state) {
      case S::WaitDle: break;  // handled above
      case S::AfterDle:
        // A run of DLEs stays in raw; such a frame fails the shape test later.
        if (b == kStx) {
          f.state = S::Header1;
        } else if (b != kDle) {
          f.state = S::WaitDle;
          continue;
        }
        break;
      case S::Header1: f.state = S::Header2; break;
      case S::Header2: f.state = S::Data; break;
      case S::Data: f.state = S::DataDle; break;  // b is the DLE found above
      case S::DataDle: f.state = b == kEtx ? S::Check1 : S::Data; break;
      case S::Check1: f.state = S::Check2; break;
      case S::Check2:
        f.raw.push_back(b);
        emit(ByteView(f.raw));
        f.state = S::WaitDle;
        continue;
    }
    f.raw.push_back(b);
    if (f.raw.size() >= kMaxFrameSize) {
      f.raw.clear();
      f.state = S::WaitDle;
    }
  }
}

}  // namespace

void split_frames(FdsFramer& framer, ByteView chunk, std::vector<Bytes>& frames) {
  split(framer, chunk, [&](ByteView frame) { frames.emplace_back(frame.begin(), frame.end()); });
}

void split_frames(FdsFramer& framer, ByteView chunk, FrameList& frames) {
  split(framer, chunk, [&](ByteView frame) { frames.push_back(frame); });
}

void FrameList::push_back(ByteView frame) {
  bytes_.insert(bytes_.end(), frame.begin(), frame.end());
  ends_.push_back(bytes_.size());
}

void FrameList::clear() {
  bytes_.clear();
  ends_.clear();
}

void FrameList::erase_front(std::size_t n) {
  if (n == 0) return;
  const std::size_t cut = ends_[n - 1];
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(cut));
  ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(n));
  for (auto& end : ends_) end -= cut;
}

}  // namespace valdrin::fdsbin
