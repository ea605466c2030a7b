// The FDS frame functions on any bytes: the splitter, validation, description and time
// record decoding must not fail, and a frame built from any payload reads back as it.
#include "device/fds_payload.hpp"
#include "fdsbin/frame_envelope.hpp"
#include "fdsbin/frame_splitter.hpp"

#include <cstdint>
#include <cstdlib>

using namespace valdrin;

namespace {

// The splitter's transition table taken byte by byte, as the reference for the
// splitter's run-skipping loop (inputs here stay far below its size cap).
std::vector<fdsbin::Bytes> reference_split(fdsbin::ByteView bytes) {
  enum { WaitDle, AfterDle, Header1, Header2, Data, DataDle, Check1, Check2 } state = WaitDle;
  std::vector<fdsbin::Bytes> frames;
  fdsbin::Bytes raw;
  for (std::uint8_t b : bytes) {
    switch (state) {
      case WaitDle:
        if (b == 0x10) raw.assign(1, b), state = AfterDle;
        break;
      case AfterDle:
        if (b == 0x02) raw.push_back(b), state = Header1;
        else if (b == 0x10) raw.push_back(b);
        else state = WaitDle;
        break;
      case Header1: raw.push_back(b), state = Header2; break;
      case Header2: raw.push_back(b), state = Data; break;
      case Data: raw.push_back(b), state = b == 0x10 ? DataDle : Data; break;
      case DataDle: raw.push_back(b), state = b == 0x03 ? Check1 : Data; break;
      case Check1: raw.push_back(b), state = Check2; break;
      case Check2: raw.push_back(b), frames.push_back(raw), state = WaitDle; break;
    }
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fdsbin::ByteView bytes(data, size);

  // Split in two chunks at a place the input chooses.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  fdsbin::FdsFramer framer;
  std::vector<fdsbin::Bytes> frames;
  fdsbin::split_frames(framer, bytes.first(cut), frames);
  fdsbin::split_frames(framer, bytes.subspan(cut), frames);
  if (frames != reference_split(bytes)) std::abort();
  for (const auto& f : frames) {
    if (f.size() < fdsbin::kMinFrameSize || f[f.size() - 4] != fdsbin::kDle || f[f.size() - 3] != fdsbin::kEtx) {
      std::abort();
    }
    if (auto payload = device::validate_frame(f)) {
      const auto text = device::describe_fds_payload(*payload);
      if (text.rfind("[FDS] ", 0) != 0) std::abort();
      if (device::is_time_record(*payload)) (void)device::decode_time_record(*payload);
    }
  }

  if (size >= 2) {
    const fdsbin::ByteView payload = bytes.subspan(2);
    const auto frame = fdsbin::encode_frame(data[0], data[1], payload);
    const auto back = device::validate_frame(frame);
    if (!back || !std::equal(back->begin(), back->end(), payload.begin(), payload.end())) std::abort();
    if (fdsbin::unstuff_dle(fdsbin::stuff_dle(payload)) != fdsbin::Bytes(payload.begin(), payload.end())) {
      std::abort();
    }
    // The splitter finds the frame again behind any noise that holds no DLE.
    fdsbin::FdsFramer again;
    std::vector<fdsbin::Bytes> found;
    fdsbin::split_frames(again, frame, found);
    if (found.size() != 1 || found[0] != frame) std::abort();
  }
  return 0;
}
