#pragma once
// The protocol half of the serial reader: it owns no port, no clock, no lock and no hub.
// It takes the chunks read from the device and gives back, in order, what the reader
// must do about them: hub texts to publish, parameter requests to write to the device
// and debug lines for the application log.
//
// The I/O side (the reader task) runs, for every chunk it reads:
//
//   protocol.feed(chunk);
//   while (auto effect = protocol.next(shared, {now_time_ticks(), steady_ms()})) {
//     PublishText  -> hub.publish(std::move(text))
//     WriteRequest -> write all bytes on the reader's own port handle, then flush
//                     (a flush error is ignored); on a write error log WARN
//                     request_write_error_text(error) and call
//                     protocol.request_write_failed(node)
//     DebugLine    -> app_log::main().debug(text)
//   }
//
// Order: every chunk goes through the text-line path first (one `serial` echo per
// non-empty line, then a `pulse` for a line that names a timing line) and then,
// unchanged, through the FDS binary path (per frame: its `serial` echo, and for a time
// record a debug line, perhaps a READ_PARAM request, then its `pulse`). A request always
// comes before the pulse of its record.
//
// Locking: `ReaderShared` is the only way in to Shared. `SharedStateAccess`
// (reader_shared.hpp) takes the Shared lock inside each of its calls and releases it
// before returning, so the lock is never held while the caller publishes, writes or
// waits. next() never suspends; call it from one task only.
#include "device/fds_payload.hpp"
#include "device/text_lines.hpp"
#include "fdsbin/frame_splitter.hpp"
#include "main/outgoing.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace valdrin::device {

/// The two clocks the protocol reads; the caller passes them in.
struct ReaderNow {
  std::uint64_t time_ticks = 0;  // local wall-clock ms (timeTicks): text-line pulses, battery filter
  std::uint64_t steady_ms = 0;   // monotonic ms: the request throttle, safe from clock changes
};

/// A complete hub text (`serial` or `pulse`), ready to publish.
struct PublishText {
  std::string text;
  bool pulse = false;  // a pulse of the device: the passage log must not lose it to a flood
};
/// A READ_PARAM request for `node` (1 to 6): write all 12 bytes to the device, then flush.
struct WriteRequest {
  std::uint8_t node = 0;
  ReadParamRequest bytes{};
};
/// A line for the application log, level DEBUG, target "valdrin".
struct DebugLine {
  std::string text;
};
using ReaderEffect = std::variant<PublishText, WriteRequest, DebugLine>;

/// WARN line for a failed request write.
std::string request_write_error_text(std::string_view error);

/// The reader's few operations on Shared. Each call is one short holding of the lock.
class ReaderShared {
 public:
  struct PulseClaim {
    std::uint32_t resends = 1;           // the node's new count, or 1 for a node outside 1..5
    std::optional<std::string> mapped;   // line-mapping value of the first key found
  };
  virtual ~ReaderShared() = default;
  /// Counts one pulse for `node` and looks `keys` up in the line mapping, in order.
  virtual PulseClaim claim_pulse(std::uint8_t node, std::span<const std::string> keys) = 0;
  /// The battery filter: stores a reading (when accepted) and returns the level now held.
  virtual std::optional<std::uint8_t> update_battery(const std::string& node_name, std::uint8_t level,
                                                     std::uint64_t now_ms) = 0;
  virtual std::optional<std::uint8_t> query_battery(const std::string& node_name) = 0;
};

class ReaderProtocol {
 public:
  /// At most one parameter request per node in this time.
  static constexpr std::uint64_t kRequestIntervalMs = 400;

  /// Takes one chunk read from the device. Drain next() before feeding the next chunk;
  /// otherwise the new chunk's lines come before the old chunk's remaining frames.
  void feed(fdsbin::ByteView chunk);

  /// The next effect of the chunk fed, or nullopt once the chunk is done.
  std::optional<ReaderEffect> next(ReaderShared& shared, const ReaderNow& now);

  /// The write of the WriteRequest for `node` just returned by next() failed: the
  /// node's next time record asks again.
  void request_write_failed(std::uint8_t node);

  /// feed() and next() until done, with every request write taken as successful.
  std::vector<ReaderEffect> handle_chunk(fdsbin::ByteView chunk, ReaderShared& shared, const ReaderNow& now);

 private:
  void publish_echo(std::string_view ascii, fdsbin::ByteView bytes);
  void publish_pulse(const PulseMsg& pulse);
  void on_line(fdsbin::ByteView line, ReaderShared& shared, const ReaderNow& now);
  void on_frame(fdsbin::ByteView raw, ReaderShared& shared, const ReaderNow& now);
  void on_time_record(fdsbin::ByteView payload, ReaderShared& shared, const ReaderNow& now);

  // Text-line path.
  TextLineBuffer text_;
  bool lines_done_ = true;

  // Binary path.
  fdsbin::FdsFramer framer_;
  fdsbin::FrameList frames_;
  std::size_t next_frame_ = 0;
  fdsbin::Bytes payload_;  // an unstuffed payload
  std::string ascii_;      // a frame echo's text

  // Effects of the current line or frame not handed out yet.
  std::vector<ReaderEffect> pending_;
  std::size_t next_pending_ = 0;

  // Last request per node 1..6 (steady ms), and the value before it for a failed write.
  std::array<std::optional<std::uint64_t>, 6> last_request_{};
  std::array<std::optional<std::uint64_t>, 6> before_request_{};
};

}  // namespace valdrin::device
