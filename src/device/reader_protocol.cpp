/*
 * Turns each chunk from the device into effects, handed out one per next() call. feed() stores the
 * chunk for both paths, and next() refills pending_ from one line or frame at a time, with all
 * lines before any frame. ReaderShared carries every access to shared state, and the per-node
 * request times let a failed write be undone.
 */
#include "device/reader_protocol.hpp"

#include "device/designation.hpp"
#include "device/pulse_values.hpp"
#include "device/serial_echo.hpp"
#include "main/outgoing.hpp"
#include "main/unicode_text.hpp"

namespace valdrin::device {

namespace {

std::string_view as_chars(fdsbin::ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Text-line pulses carry fixed battery and signal values: a line gives neither.
constexpr const char* kLineBattery = "5";
constexpr const char* kLineRssi = "79";

}  // namespace

std::string request_write_error_text(std::string_view error) {
  return "READ_PARAM(0x10) write error: " + std::string(error);
}

void ReaderProtocol::feed(fdsbin::ByteView chunk) {
  text_.append(chunk);
  lines_done_ = false;
  // Frames of an earlier chunk not yet handed out stay: late rather than lost.
  frames_.erase_front(next_frame_);
  // frames_ now starts at the first frame not yet handed out, and the splitter appends the new
  // chunk's frames after it.
  next_frame_ = 0;
  fdsbin::split_frames(framer_, chunk, frames_);
}

std::optional<ReaderEffect> ReaderProtocol::next(ReaderShared& shared, const ReaderNow& now) {
  // The loop refills only when every pending effect has been handed out; an empty line yields
  // none, so the loop moves on.
  while (next_pending_ == pending_.size()) {
    pending_.clear();
    next_pending_ = 0;
    if (!lines_done_) {
      if (auto line = text_.next_line()) {
        if (!line->empty()) on_line(*line, shared, now);
        continue;
      }
      // Lines are exhausted for this chunk; the flag keeps later calls from asking the buffer
      // again until the next feed().
      lines_done_ = true;
    }
    if (next_frame_ == frames_.size()) return std::nullopt;
    on_frame(frames_[next_frame_++], shared, now);
  }
  return std::move(pending_[next_pending_++]);
}

std::vector<ReaderEffect> ReaderProtocol::handle_chunk(fdsbin::ByteView chunk, ReaderShared& shared,
                                                       const ReaderNow& now) {
  std::vector<ReaderEffect> out;
  feed(chunk);
  while (auto e = next(shared, now)) out.push_back(std::move(*e));
  return out;
}

void ReaderProtocol::request_write_failed(std::uint8_t node) {
  // Restores the node's request time from before the failed request, so the throttle lets its next
  // record ask again; nodes outside 1..6 are ignored.
  if (node >= 1 && node <= last_request_.size()) last_request_[node - 1] = before_request_[node - 1];
}

void ReaderProtocol::publish_echo(std::string_view ascii, fdsbin::ByteView bytes) {
  pending_.push_back(PublishText{serial_echo_text(ascii, bytes)});
}

void ReaderProtocol::publish_pulse(const PulseMsg& pulse) { pending_.push_back(PublishText{serialize_outgoing(pulse), true}); }

void ReaderProtocol::on_line(fdsbin::ByteView line, ReaderShared& shared, const ReaderNow& now) {
  const std::string_view bytes = as_chars(line);
  // The echo writes bad UTF-8 as U+FFFD itself; the line is decoded only for a parse.
  publish_echo(bytes, line);
  if (!may_hold_designation(bytes)) return;
  auto designation = parse_designation(unicode::to_valid_utf8(bytes));
  if (!designation) return;

  const std::string channel = std::to_string(designation->channel);
  // Mapping keys are tried in order: the label, then the channel number, then COM with the number,
  // so channel 3 tries "3" and then "COM3".
  const std::string keys[] = {designation->label, channel, "COM" + channel};
  auto claim = shared.claim_pulse(designation->node, keys);
  std::string node = claim.mapped ? std::move(*claim.mapped) : std::to_string(designation->node);
  publish_pulse(PulseMsg{now.time_ticks, std::move(node), std::to_string(claim.resends), kLineBattery, kLineRssi,
                         designation->channel, std::nullopt});
}

void ReaderProtocol::on_frame(fdsbin::ByteView raw, ReaderShared& shared, const ReaderNow& now) {
  // payload_ is the reused unstuffing buffer, so payload may point into it and stays valid only
  // until the next frame.
  const auto payload = validate_frame(raw, payload_);
  ascii_ = "[FRAME RX] ";
  if (payload) {
    append_fds_description(ascii_, *payload);
  } else {
    ascii_ += "LRC INVALID";
  }
  // Every frame is echoed, an invalid one as LRC INVALID, but only a valid time record goes
  // further.
  publish_echo(ascii_, raw);
  if (payload && is_time_record(*payload)) on_time_record(*payload, shared, now);
}

void ReaderProtocol::on_time_record(fdsbin::ByteView payload, ReaderShared& shared, const ReaderNow& now) {
  const fdsbin::FdsTimeRecord r = decode_time_record(payload);
  const std::uint8_t n = r.source;
  const std::string source = std::to_string(n);

  auto claim = shared.claim_pulse(n, std::span<const std::string>(&source, 1));
  std::string node = claim.mapped ? std::move(*claim.mapped) : source;

  const std::uint8_t level = battery_level(r.battery);
  std::string debug;
  debug.reserve(48);
  debug += "Battery: level=";
  debug += std::to_string(level);
  debug += r.battery.usb_power ? " usb_power=true" : " usb_power=false";
  debug += r.battery.charging ? " charging=true" : " charging=false";
  pending_.push_back(DebugLine{std::move(debug)});
  shared.update_battery(node, level, now.time_ticks);
  // The pulse carries the level the filter holds after the update, not the raw reading; when none
  // is held, the battery field is empty.
  const auto held = shared.query_battery(node);

  if (n >= 1 && n <= last_request_.size()) {
    auto& last = last_request_[n - 1];
    const std::uint64_t elapsed = last && now.steady_ms > *last ? now.steady_ms - *last : 0;
    // With a last request at 1000 ms, a record at 1300 asks nothing and one at 1400 asks again; a
    // clock not past the last request counts as zero elapsed.
    if (!last || elapsed >= kRequestIntervalMs) {
      before_request_[n - 1] = last;
      last = now.steady_ms;
      pending_.push_back(WriteRequest{n, build_read_param_request(n)});
    }
  }

  publish_pulse(PulseMsg{record_time_ticks(r), std::move(node), std::to_string(claim.resends),
                         held ? std::to_string(*held) : std::string(), std::to_string(rssi_percent(r.rssi)), n,
                         r.input});
}

}  // namespace valdrin::device
