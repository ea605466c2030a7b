#pragma once
// WebSocket frames on the server side (RFC 6455 5.2): the header of an unmasked, final
// frame as the server writes it, and the decoder of what a client sends. Pure: a
// connection feeds the bytes it read in and writes the frames out; the hub's connections
// and the echo route's use the same two.
#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::ws {

enum class WsOpcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

/// Status codes the server closes with.
namespace close_code {
constexpr std::uint16_t going_away = 1001;
constexpr std::uint16_t protocol_error = 1002;
constexpr std::uint16_t invalid_payload = 1007;
constexpr std::uint16_t policy_violation = 1008;
constexpr std::uint16_t too_big = 1009;
constexpr std::uint16_t try_again_later = 1013;
}  // namespace close_code

class FrameHeader {
 public:
  FrameHeader(WsOpcode opcode, std::uint64_t length) {
    bytes_[0] = static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode));  // FIN
    if (length < 126) {
      bytes_[1] = static_cast<std::uint8_t>(length);
      size_ = 2;
    } else if (length <= 0xFFFF) {
      bytes_[1] = 126;
      for (int i = 0; i < 2; ++i) bytes_[2 + i] = static_cast<std::uint8_t>(length >> (8 * (1 - i)));
      size_ = 4;
    } else {
      bytes_[1] = 127;
      for (int i = 0; i < 8; ++i) bytes_[2 + i] = static_cast<std::uint8_t>(length >> (8 * (7 - i)));
      size_ = 10;
    }
  }

  boost::asio::const_buffer buffer() const { return {bytes_.data(), size_}; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(bytes_.data()), size_}; }

 private:
  std::array<std::uint8_t, 10> bytes_{};
  std::size_t size_ = 0;
};

/// One item of a client's stream.
struct WsItem {
  enum class Kind { text, binary, ping, pong, close, protocol_error };
  Kind kind;
  /// text and binary: the whole message; ping and pong: the payload; close: the reason.
  std::string payload{};
  /// close: the status code, when the frame had one.
  std::optional<std::uint16_t> close_code{};
  /// protocol_error: the status code the connection fails with (1002, 1007, 1009).
  std::uint16_t error_code = 0;
  /// text and binary: the message came in more than one frame.
  bool fragmented = false;
};

/// Reads a client's byte stream as it arrives, in pieces of any size, and hands out its
/// items: each message whole, reassembled from its fragments, and the control frames
/// (which may come between fragments) as items of their own. A message is unmasked into
/// its buffer as its bytes come, so the decoder holds the message so far and one frame
/// header, nothing more; a frame that would take a message over the size limit is
/// refused at its header. After a protocol error it yields that error once and nothing
/// more; after a close, nothing more.
class WsFrameDecoder {
 public:
  static constexpr std::size_t kMaxMessage = 1024 * 1024;
  explicit WsFrameDecoder(std::size_t max_message = kMaxMessage) : max_message_(max_message) {}

  /// Takes bytes from the front of `in` up to the end of the next item and returns that
  /// item; nullopt when `in` ran out first (every byte of it taken) or when nothing more
  /// can come (no byte taken).
  std::optional<WsItem> next(std::string_view& in);

  /// True once no further item can come (a protocol error or a close was read).
  bool finished() const { return finished_; }
  /// True from the first byte of a message or control frame until it is whole.
  bool in_item() const { return have_ > 0 || in_payload_ || fragments_ > 0; }
  /// True from the first byte of a text or binary message until it is whole.
  bool in_message() const { return fragments_ > 0 || (have_ > 0 && !(header_[0] & 0x08)); }
  /// Memory held for the message not whole yet. A control frame's payload (125 bytes
  /// at most) is left out: counting it would cost every ping two updates of the
  /// process-wide count.
  std::size_t held_bytes() const { return heap_bytes(message_); }

 private:
  std::optional<WsItem> read_header(std::string_view& in);
  std::optional<WsItem> frame_done();
  std::optional<WsItem> fail(std::uint16_t code);
  static std::size_t heap_bytes(const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() : 0;
  }

  std::size_t max_message_;
  bool finished_ = false;
  // The frame header being read: its bytes so far, and how many it has in all once
  // its length form is known.
  std::array<std::uint8_t, 14> header_{};
  std::size_t have_ = 0;
  std::size_t need_ = 2;
  bool length_known_ = false;
  bool mask_next_ = false;  // the length is checked; the mask is what is still to come
  // The frame whose payload is being read.
  bool in_payload_ = false;
  bool fin_ = false;
  WsOpcode opcode_ = WsOpcode::continuation;
  std::uint64_t remaining_ = 0;
  std::array<std::uint8_t, 4> mask_{};
  std::size_t mask_at_ = 0;
  // The message being assembled: its frames so far and their payloads.
  std::size_t fragments_ = 0;
  WsOpcode message_opcode_ = WsOpcode::text;
  std::string message_;
  std::string control_;
};

/// One unmasked, final server frame.
std::string encode_ws_frame(WsOpcode op, std::string_view payload);

/// The payload of a close frame: the code, then the reason.
std::string close_payload(std::uint16_t code, std::string_view reason = {});

}  // namespace valdrin::ws
