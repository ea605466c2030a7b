#include "fdsbin/frame_splitter.hpp"

namespace valdrin::fdsbin {

void split_frames(FdsFramer& f, ByteView chunk, std::vector<Bytes>& frames) {
  using S = FdsFramerState;
  for (std::uint8_t b : chunk) {
    switch (f.state) {
      case S::WaitDle:
        if (b == kDle) {
          f.raw.assign(1, kDle);
          f.state = S::AfterDle;
        }
        continue;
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
      case S::Data:
        if (b == kDle) f.state = S::DataDle;
        break;
      case S::DataDle: f.state = b == kEtx ? S::Check1 : S::Data; break;
      case S::Check1: f.state = S::Check2; break;
      case S::Check2:
        f.raw.push_back(b);
        frames.push_back(f.raw);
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

}  // namespace valdrin::fdsbin
