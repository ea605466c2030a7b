/*
 * Decodes masked client frames incrementally. next consumes input bytes through read_header and
 * payload copying, and frame_done turns each finished frame into at most one item. Data frames of
 * one message accumulate in message_, and control payloads in control_. Once a close or a protocol
 * error is returned, the decoder is finished and consumes nothing more.
 */
#include "ws/frame_codec.hpp"

#include "main/unicode_text.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace valdrin::ws {

namespace {

// Codes a peer may send in a close frame (RFC 6455 section 7.4 and the IANA registry).
bool is_sendable_close_code(std::uint16_t code) {
  // Excludes 1004 to 1006 and 1015, as well as 0 to 999, 1016 to 2999 and everything above 4999.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

bool is_control(WsOpcode op) { return static_cast<std::uint8_t>(op) >= 0x8; }

// XORs `bytes` with the mask, starting at mask byte `at`.
void unmask(char* bytes, std::size_t n, const std::array<std::uint8_t, 4>& mask, std::size_t at) {
  std::uint8_t m[8];
  // Rotates the mask to start at `at` and doubles it to eight bytes, so both the wide loop and the
  // byte tail index it from the start of this run.
  for (int i = 0; i < 8; ++i) m[i] = mask[(at + i) & 3];
  std::uint64_t wide;
  std::memcpy(&wide, m, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes + i, 8);
    chunk ^= wide;
    std::memcpy(bytes + i, &chunk, 8);
  }
  for (; i < n; ++i) bytes[i] = static_cast<char>(bytes[i] ^ m[i & 7]);
}

}  // namespace

std::optional<WsItem> WsFrameDecoder::fail(std::uint16_t code) {
  finished_ = true;
  // Swapping with empty strings frees the buffers' storage, not just their contents.
  std::string().swap(message_);
  std::string().swap(control_);
  return WsItem{WsItem::Kind::protocol_error, {}, std::nullopt, code};
}

std::optional<WsItem> WsFrameDecoder::next(std::string_view& in) {
  while (!finished_ && !in.empty()) {
    if (!in_payload_) {
      if (auto item = read_header(in)) return item;
      if (!in_payload_) continue;  // more header bytes needed
      if (remaining_ == 0) {
        if (auto item = frame_done()) return item;
        continue;
      }
    }
    // Takes at most the rest of this frame's payload; the remaining input stays for the next
    // frame.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size()));
    std::string& into = is_control(opcode_) ? control_ : message_;
    const std::size_t at = into.size();
    // Room grows in powers of two as the bytes come: a message of 1 MiB takes 1 MiB.
    if (into.capacity() < at + n) into.reserve(std::bit_ceil(at + n));
    into.append(in.data(), n);
    unmask(into.data() + at, n, mask_, mask_at_);
    // Keeps the mask position, so a payload split across reads unmasks as one continuous run.
    mask_at_ = (mask_at_ + n) & 3;
    remaining_ -= n;
    in.remove_prefix(n);
    if (remaining_ == 0) {
      if (auto item = frame_done()) return item;
    }
  }
  return std::nullopt;
}

// Takes header bytes; checks each part as soon as it is there, so that a frame that
// breaks a rule or declares too much is refused before any more of it arrives.
std::optional<WsItem> WsFrameDecoder::read_header(std::string_view& in) {
  while (have_ < need_ && !in.empty()) {
    header_[have_++] = static_cast<std::uint8_t>(in.front());
    in.remove_prefix(1);
    if (have_ == 2) {
      const std::uint8_t b0 = header_[0], b1 = header_[1];
      const std::uint8_t op = b0 & 0x0F;
      fin_ = b0 & 0x80;
      opcode_ = static_cast<WsOpcode>(op);
      if (b0 & 0x70) return fail(close_code::protocol_error);  // no extension was agreed
      if (!(op <= 0x2 || (op >= 0x8 && op <= 0xA))) return fail(close_code::protocol_error);
      if (!(b1 & 0x80)) return fail(close_code::protocol_error);  // client frames are masked
      const std::uint8_t len7 = b1 & 0x7F;
      if (is_control(opcode_) && (!fin_ || len7 > 125)) return fail(close_code::protocol_error);
      if (opcode_ == WsOpcode::continuation && fragments_ == 0) return fail(close_code::protocol_error);
      if (opcode_ != WsOpcode::continuation && !is_control(opcode_) && fragments_ > 0)
        return fail(close_code::protocol_error);
      remaining_ = len7;
      // 126 means a 2-byte length follows and 127 an 8-byte one, so the header is 4 or 10 bytes
      // before the mask.
      need_ = len7 == 126 ? 4 : len7 == 127 ? 10 : 2;
      length_known_ = need_ == 2;
    } else if (have_ == need_ && !length_known_) {
      remaining_ = 0;
      for (std::size_t i = 2; i < have_; ++i) remaining_ = (remaining_ << 8) | header_[i];
      // A 64-bit length with its top bit set is invalid.
      if (remaining_ >> 63) return fail(close_code::protocol_error);
      length_known_ = true;
    }
    if (have_ == need_ && length_known_ && !mask_next_) {
      // Counts what earlier fragments already buffered: with a 1 MiB limit and 900 KiB held, a
      // fragment declaring 200 KiB is refused before its payload arrives.
      if (!is_control(opcode_) && remaining_ > max_message_ - std::min(message_.size(), max_message_))
        return fail(close_code::too_big);
      need_ += 4;  // then the mask
      mask_next_ = true;
    }
  }
  if (have_ < need_) return std::nullopt;
  // The mask is the last four header bytes.
  std::copy_n(header_.begin() + static_cast<std::ptrdiff_t>(need_ - 4), 4, mask_.begin());
  mask_at_ = 0;
  have_ = 0;
  need_ = 2;
  mask_next_ = false;
  in_payload_ = true;
  // The first data frame of a message fixes its kind; continuations only add to the count.
  if (!is_control(opcode_) && fragments_++ == 0) message_opcode_ = opcode_;
  return std::nullopt;
}

std::optional<WsItem> WsFrameDecoder::frame_done() {
  in_payload_ = false;
  if (!is_control(opcode_)) {
    // A non-final fragment stays in message_ until the final one arrives.
    if (!fin_) return std::nullopt;
    const bool fragmented = fragments_ > 1;
    fragments_ = 0;
    std::string message = std::exchange(message_, {});
    if (message_opcode_ == WsOpcode::text) {
      // UTF-8 is checked over the whole reassembled text, so a character split across fragments is
      // accepted.
      if (!unicode::is_valid_utf8(message)) return fail(close_code::invalid_payload);
      return WsItem{WsItem::Kind::text, std::move(message), std::nullopt, 0, fragmented};
    }
    return WsItem{WsItem::Kind::binary, std::move(message), std::nullopt, 0, fragmented};
  }
  std::string payload = std::exchange(control_, {});
  switch (opcode_) {
    case WsOpcode::ping: return WsItem{WsItem::Kind::ping, std::move(payload)};
    case WsOpcode::pong: return WsItem{WsItem::Kind::pong, std::move(payload)};
    default: break;
  }
  // A close body is either empty or at least the two-byte code; one byte alone is invalid.
  if (payload.size() == 1) return fail(close_code::protocol_error);
  WsItem item{WsItem::Kind::close};
  if (payload.size() >= 2) {
    const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                 static_cast<std::uint8_t>(payload[1]));
    if (!is_sendable_close_code(code)) return fail(close_code::protocol_error);
    item.payload = payload.substr(2);
    if (!unicode::is_valid_utf8(item.payload)) return fail(close_code::invalid_payload);
    item.close_code = code;
  }
  // After a valid close the decoder stops, and any unfinished data message is dropped.
  finished_ = true;
  std::string().swap(message_);
  return item;
}

std::string encode_ws_frame(WsOpcode op, std::string_view payload) {
  const FrameHeader head(op, payload.size());
  std::string out;
  out.reserve(head.bytes().size() + payload.size());
  out.append(head.bytes());
  out.append(payload);
  return out;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
  // The code goes first in network byte order: 1000 becomes the bytes 0x03, 0xE8.
  std::string body{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  body.append(reason);
  return body;
}

}  // namespace valdrin::ws
