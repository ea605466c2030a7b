/*
 * Checks frames split from the device stream and reads their payloads. validate_frame tests the
 * DLE STX .. DLE ETX shape and the check pair. The description functions give the one-line echo,
 * decode_time_record unpacks a time record's little-endian fields, and build_read_param_request
 * encodes the request sent back.
 */
#include "device/fds_payload.hpp"


#include <algorithm>
#include <cstring>

namespace valdrin::device {

using namespace fdsbin;

// The local scratch dies on return, so the payload is copied out whether it viewed raw or scratch.
std::optional<Bytes> validate_frame(ByteView r) {
  Bytes scratch;
  const auto payload = validate_frame(r, scratch);
  if (!payload) return std::nullopt;
  return Bytes(payload->begin(), payload->end());
}

std::optional<ByteView> validate_frame(ByteView r, Bytes& scratch) {
  const std::size_t n = r.size();
  if (n < kMinFrameSize || r[0] != kDle || r[1] != kStx || r[n - 4] != kDle || r[n - 3] != kEtx) {
    return std::nullopt;
  }
  const ByteView covered = r.subspan(4, n - kMinFrameSize);
  // The check pair is built with the last byte first; the checked data begins after the first four
  // bytes.
  const LrcPair expected{r[n - 1], r[n - 2]};
  // The device may check either form; they differ only when the data holds a DLE.
  const bool stuffed = std::memchr(covered.data(), kDle, covered.size()) != nullptr;
  if (!stuffed) {
    if (lrc_pair(covered) == expected) return covered;
    return std::nullopt;
  }
  scratch.clear();
  // Each DLE is kept once and the byte after it is skipped, so covered 10 10 05 becomes 10 05 in
  // scratch; views taken from an earlier call into scratch no longer hold.
  for (std::size_t i = 0; i < covered.size(); ++i) {  // unstuff_dle, into the reused buffer
    scratch.push_back(covered[i]);
    if (covered[i] == kDle) ++i;
  }
  // Either match returns the unstuffed bytes, so the payload is always read without the stuffing.
  if (lrc_pair(covered) == expected || lrc_pair(scratch) == expected) return ByteView(scratch);
  return std::nullopt;
}

bool is_time_record(ByteView p) {
  return p.size() >= kTimeRecordSize && std::find(std::begin(kTimeRecordIds), std::end(kTimeRecordIds), p[0]) !=
                                             std::end(kTimeRecordIds);
}

std::string describe_fds_payload(ByteView p) {
  std::string out;
  append_fds_description(out, p);
  return out;
}

void append_fds_description(std::string& out, ByteView p) {
  if (is_time_record(p)) {
    append_fds_line(out, decode_time_record(p), p[11]);
  } else if (p.size() >= 2 && p[0] == kParamRespId) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "[FDS] ParamResp id=";
    out += std::to_string(p[1]);
    out += " data=[";
    for (std::size_t i = 2; i < p.size(); ++i) {
      if (i > 2) out += ", ";
      out.push_back(kHex[p[i] >> 4]);
      out.push_back(kHex[p[i] & 0xF]);
    }
    out.push_back(']');
  } else if (!p.empty() && p[0] == kTimeTickId) {
    out += "[FDS] TimeTick(131)";
  } else {
    out += "[FDS] id=";
    out += std::to_string(p.empty() ? 0 : p[0]);
    out += " payloadLen=";
    out += std::to_string(p.size());
  }
}

FdsTimeRecord decode_time_record(ByteView p) {
  const auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(p[i] | p[i + 1] << 8); };
  FdsTimeRecord r;
  r.id = p[0];
  r.seconds = static_cast<std::uint32_t>(p[2]) | static_cast<std::uint32_t>(p[3]) << 8 |
              static_cast<std::uint32_t>(p[4]) << 16 | static_cast<std::uint32_t>(p[5]) << 24;
  r.day = u16(6);
  // millis takes the low nibble of p[9] as bits 8 to 11, and micros takes its high nibble: p[8]=F4
  // and p[9]=21 give millis 500.
  r.millis = static_cast<std::uint16_t>(p[8] | (p[9] & 0x0F) << 8);
  r.micros = static_cast<std::uint16_t>(p[10] | (p[9] >> 4) << 8);
  r.source = p[11];
  r.seq = u16(12);
  r.bib = u16(14);
  r.input = p[17];
  r.rssi = static_cast<std::int8_t>(p[18]);
  r.battery = {static_cast<std::uint8_t>(p[10] & 0x0F), (p[10] & 0x10) != 0, (p[10] & 0x20) != 0};
  return r;
}

ReadParamRequest build_read_param_request(std::uint8_t node) {
  const std::uint8_t payload[] = {kReadParam, kNodeParam, static_cast<std::uint8_t>(node - 1)};
  const Bytes frame = encode_frame(0x00, 0x02, payload);
  ReadParamRequest out{};
  // Nodes 1 to 6 hold no DLE in their index, so the frame is always 12 bytes.
  std::copy_n(frame.begin(), std::min(frame.size(), out.size()), out.begin());
  return out;
}

}  // namespace valdrin::device
