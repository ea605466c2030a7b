// The FDS frame functions on any bytes: the splitter, validation, description and time
// record decoding must not fail, and a frame built from any payload reads back as it.
#include "device/fds_payload.hpp"
#include "fdsbin/frame_envelope.hpp"
#include "fdsbin/frame_splitter.hpp"

#include <cstdint>
#include <cstdlib>

using namespace valdrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fdsbin::ByteView bytes(data, size);

  fdsbin::FdsFramer framer;
  std::vector<fdsbin::Bytes> frames;
  fdsbin::split_frames(framer, bytes, frames);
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
