#include "ws/frame_codec.hpp"

#include "main/unicode_text.hpp"

namespace valdrin::ws {

namespace {

constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint16_t kInvalidPayload = 1007;
constexpr std::uint16_t kTooBig = 1009;

// Codes a peer may send in a close frame (RFC 6455 section 7.4 and the IANA registry).
bool is_sendable_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

void WsFrameDecoder::feed(std::string_view bytes) {
  if (finished_) return;
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

std::optional<WsItem> WsFrameDecoder::fail(std::uint16_t code) {
  finished_ = true;
  buf_.clear();
  pos_ = 0;
  WsItem item{WsItem::Kind::protocol_error, {}, std::nullopt, code};
  return item;
}

std::optional<WsItem> WsFrameDecoder::next() {
  if (finished_) return std::nullopt;
  const std::string_view data = std::string_view(buf_).substr(pos_);
  if (data.size() < 2) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(data[0]);
  const auto b1 = static_cast<std::uint8_t>(data[1]);
  const bool fin = b0 & 0x80;
  const std::uint8_t opcode = b0 & 0x0F;
  const bool control = opcode >= 0x8;
  if (b0 & 0x70) return fail(kProtocolError);  // no extension was agreed
  if (!(opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA))) return fail(kProtocolError);
  if (!(b1 & 0x80)) return fail(kProtocolError);  // client frames are masked
  std::uint64_t len = b1 & 0x7F;
  if (control && (!fin || len > 125)) return fail(kProtocolError);

  std::size_t header = 2;
  if (len == 126) {
    if (data.size() < 4) return std::nullopt;
    len = (std::uint64_t{static_cast<std::uint8_t>(data[2])} << 8) | static_cast<std::uint8_t>(data[3]);
    header = 4;
  } else if (len == 127) {
    if (data.size() < 10) return std::nullopt;
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<std::uint8_t>(data[i]);
    if (len >> 63) return fail(kProtocolError);
    header = 10;
  }
  if (len > max_frame_) return fail(kTooBig);
  if (data.size() < header + 4 + len) return std::nullopt;

  const auto mask = data.substr(header, 4);
  std::string payload(data.substr(header + 4, len));
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
  pos_ += header + 4 + len;

  WsItem item{WsItem::Kind::continuation, {}, std::nullopt, 0};
  switch (static_cast<WsOpcode>(opcode)) {
    case WsOpcode::continuation:
      if (!in_fragmented_message_) return fail(kProtocolError);
      if (fin) in_fragmented_message_ = false;
      return item;
    case WsOpcode::text:
    case WsOpcode::binary:
      if (in_fragmented_message_) return fail(kProtocolError);
      if (!fin) {  // the first fragment of a message
        in_fragmented_message_ = true;
        return item;
      }
      if (opcode == 0x1 && !unicode::is_valid_utf8(payload)) return fail(kInvalidPayload);
      item.kind = opcode == 0x1 ? WsItem::Kind::text : WsItem::Kind::binary;
      item.payload = std::move(payload);
      return item;
    case WsOpcode::ping:
    case WsOpcode::pong:
      item.kind = opcode == 0x9 ? WsItem::Kind::ping : WsItem::Kind::pong;
      item.payload = std::move(payload);
      return item;
    case WsOpcode::close:
      if (payload.size() == 1) return fail(kProtocolError);
      item.kind = WsItem::Kind::close;
      if (payload.size() >= 2) {
        const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]));
        if (!is_sendable_close_code(code)) return fail(kProtocolError);
        item.payload = payload.substr(2);
        if (!unicode::is_valid_utf8(item.payload)) return fail(kInvalidPayload);
        item.close_code = code;
      }
      finished_ = true;
      buf_.clear();
      pos_ = 0;
      return item;
  }
  return fail(kProtocolError);
}

std::string encode_ws_frame(WsOpcode op, std::string_view payload) {
  const ws::FrameHeader head(static_cast<std::uint8_t>(op), payload.size());
  std::string out;
  out.reserve(head.bytes().size() + payload.size());
  out.append(head.bytes());
  out.append(payload);
  return out;
}

std::string encode_ws_close(std::uint16_t code) {
  const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return encode_ws_frame(WsOpcode::close, std::string_view(body, 2));
}

}  // namespace valdrin::ws
