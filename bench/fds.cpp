// Throughput of the serial reader's protocol half: 64 MiB of FDS frames mixed with text
// lines, fed in 1 KiB chunks as the port delivers them.
//
// Three figures: the whole chunk handler (every hub text built in full, as the reader
// task runs it), and for comparison the parsing alone, by the calls the handler makes:
// frames cut, validated and described, lines cut and read for designations, without
// building hub texts.
#include "device/designation.hpp"
#include "device/fds_payload.hpp"
#include "device/reader_protocol.hpp"
#include "device/reader_shared.hpp"
#include "device/text_lines.hpp"
#include "fdsbin/frame_envelope.hpp"
#include "fdsbin/frame_splitter.hpp"
#include "main/unicode_text.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>

using namespace valdrin;

namespace {

// make_stream keeps appending items until the size reaches this, so the last item may carry the
// stream a few bytes past it.
constexpr std::size_t kSize = 64 * 1024 * 1024;
// Each pass hands the stream on in slices of this size, so frames and lines are cut across slice
// borders and every parser must carry a partial item over to the next call.
constexpr std::size_t kChunk = 1024;

// The generated bytes with the number of frames and text lines put into them; frames is the
// divisor of the per-frame figure in print.
struct Stream {
  fdsbin::Bytes bytes;
  std::size_t frames = 0;
  std::size_t lines = 0;
};

// Half the items are time records, a quarter other frames, a quarter text lines.
Stream make_stream() {
  // A fixed seed gives the same stream on every run, so figures from different runs compare.
  std::mt19937 rng(42);
  Stream s;
  s.bytes.reserve(kSize + 64);
  const std::string_view texts[] = {"C1\r\n", "TN 0001 3\r\n", "M2\r\n", "4\r\n", "ready\r\n", "C12 start\r\n"};
  while (s.bytes.size() < kSize) {
    fdsbin::Bytes frame;
    // Draws 0 to 3 (half) give time-record frames, 4 and 5 one fixed frame each, and 6 and 7 fall
    // to the default and give a text line.
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {
        fdsbin::Bytes p = {0x81, 0, 0xF0, 0xB0, 0, 0, 0xAB, 0x23, 0x15, 0x23, 0xA5, 3, 2, 1, 0x39, 0, 0, 1, 0xBD};
        // Only the bytes set here and the encode_frame argument vary from record to record; the
        // rest of the template stays as written.
        p[0] = (rng() & 1) ? 0x81 : 0x88;
        p[2] = static_cast<std::uint8_t>(rng());
        p[10] = static_cast<std::uint8_t>(rng() & 0x3F);
        p[11] = static_cast<std::uint8_t>(1 + rng() % 7);
        p[12] = static_cast<std::uint8_t>(rng());
        p[18] = static_cast<std::uint8_t>(rng());
        frame = fdsbin::encode_frame(static_cast<std::uint8_t>(rng()), 0, p);
        break;
      }
      case 4: frame = fdsbin::encode_frame(1, 0, fdsbin::Bytes{0x83, 1, 2, 3}); break;
      case 5: frame = fdsbin::encode_frame(2, 0, fdsbin::Bytes{0x04, 0x10, 0x00, 0x05}); break;
      default: {
        const auto t = texts[rng() % std::size(texts)];
        s.bytes.insert(s.bytes.end(), t.begin(), t.end());
        ++s.lines;
        // A text line is not a frame, so the frame append and count below are skipped.
        continue;
      }
    }
    s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
    ++s.frames;
  }
  return s;
}

template <typename PerChunk>
double time_chunks(const Stream& s, PerChunk per_chunk) {
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < s.bytes.size(); at += kChunk) {
    // The last slice is the remainder: a 67,108,900-byte stream ends with a 36-byte slice after
    // 65,536 full ones.
    per_chunk(fdsbin::ByteView(s.bytes).subspan(at, std::min(kChunk, s.bytes.size() - at)));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print(const char* what, const Stream& s, double secs) {
  // MB/s counts 1e6 bytes, and ns per frame divides by frames only, so the time spent on text
  // lines is charged to the frames.
  std::printf("  %-44s %7.3f s  %8.1f MB/s  %7.1f ns per frame\n", what, secs, s.bytes.size() / secs / 1e6,
              secs * 1e9 / s.frames);
}

}  // namespace

int main() {
  // The stream is built before any clock is read, so generating it is not timed.
  const Stream s = make_stream();
  std::printf("bench_fds: %zu bytes in %zu-byte chunks: %zu frames, %zu text lines\n", s.bytes.size(), kChunk,
              s.frames, s.lines);

  // The handler reads this state through access; the mapping is filled before timing, so lookups
  // meet a non-empty table.
  SharedState state(Shared{});
  state.data.mapping["C1"] = "start";
  state.data.mapping["3"] = "finish";
  state.data.mapping["COM2"] = "inter1";
  device::SharedStateAccess access(state);
  device::ReaderProtocol protocol;
  device::ReaderNow now{1767270000000, 0};
  std::size_t effects = 0, hub_bytes = 0;
  // Feeds each chunk, then drains next() until it returns nothing; counting effects and
  // PublishText bytes keeps the results in use.
  const double full = time_chunks(s, [&](fdsbin::ByteView chunk) {
    protocol.feed(chunk);
    while (auto e = protocol.next(access, now)) {
      ++effects;
      if (auto* p = std::get_if<device::PublishText>(&*e)) hub_bytes += p->text.size();
    }
    // Each chunk sees a clock one unit later than the last, e.g. chunk 1000 sees time_ticks
    // 1767270001000.
    now.time_ticks += 1;
    now.steady_ms += 1;
  });

  // Declared outside the lambda so the framer keeps a partly received frame across chunks and the
  // buffers are reused.
  fdsbin::FdsFramer framer;
  fdsbin::FrameList frames;
  fdsbin::Bytes unstuffed;
  std::string description;
  std::size_t valid = 0, described = 0;
  const double framing = time_chunks(s, [&](fdsbin::ByteView chunk) {
    // Cleared for each chunk so that the loop below sees only the frames cut from this chunk.
    frames.clear();
    fdsbin::split_frames(framer, chunk, frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (auto payload = device::validate_frame(frames[i], unstuffed)) {
        ++valid;
        description.clear();
        device::append_fds_description(description, *payload);
        described += description.size();
      }
    }
  });

  // Fed the same mixed bytes, frames included, so it cuts lines out of binary data as well as
  // text.
  device::TextLineBuffer text;
  std::size_t lines = 0, designations = 0;
  const double line_parsing = time_chunks(s, [&](fdsbin::ByteView chunk) {
    text.append(chunk);
    while (auto line = text.next_line()) {
      if (line->empty()) continue;
      ++lines;
      const std::string_view bytes(reinterpret_cast<const char*>(line->data()), line->size());
      // A cheap test first; only lines that pass it pay for the UTF-8 conversion and the full
      // parse.
      if (!device::may_hold_designation(bytes)) continue;
      designations += device::parse_designation(unicode::to_valid_utf8(bytes)).has_value();
    }
  });

  print("chunk handler, hub texts built:", s, full);
  std::printf("  %52s %zu effects, %.1f MB of hub text\n", "", effects, hub_bytes / 1e6);
  print("frames cut, validated, described:", s, framing);
  print("lines cut, read for designations:", s, line_parsing);
  std::printf("  %52s %zu valid frames, %zu lines, %zu designations\n", "", valid, lines, designations);
  // Exit status 1 when no frame was described, so a run in which framing found nothing fails.
  return described == 0;
}
