#pragma once
// The echo WebSocket route: the frames a client sends (RFC 6455, server side) read
// into items, and the answer to each item. Pure: the connection feeds bytes in and
// writes the frames out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::serve {

enum class WsOpcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

/// One item of a connection's incoming stream.
struct WsItem {
  enum class Kind { text, binary, continuation, ping, pong, close, protocol_error };
  Kind kind;
  /// text, binary, ping and pong: the payload; close: the reason.
  std::string payload{};
  /// close: the status code, when the frame had one.
  std::optional<std::uint16_t> close_code{};
  /// protocol_error: the status code the connection fails with (1002, 1007, 1009).
  std::uint16_t error_code = 0;
};

/// Splits the client's byte stream into items. After a protocol error it yields that
/// error once and nothing more; after a close, nothing more.
class WsFrameDecoder {
 public:
  static constexpr std::size_t kMaxFrame = 16 * 1024 * 1024;
  explicit WsFrameDecoder(std::size_t max_frame = kMaxFrame) : max_frame_(max_frame) {}

  void feed(std::string_view bytes);
  /// The next complete item, or nullopt when more bytes are needed.
  std::optional<WsItem> next();
  /// True once no further item can come (a protocol error or a close was read).
  bool finished() const { return finished_; }

 private:
  std::optional<WsItem> fail(std::uint16_t code);
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t max_frame_;
  bool in_fragmented_message_ = false;
  bool finished_ = false;
};

/// One unmasked, final server frame.
std::string encode_ws_frame(WsOpcode op, std::string_view payload);

/// A close frame with a status code and no reason.
std::string encode_ws_close(std::uint16_t code);

/// The echo connection's answer to one item: the frame to send, if any, and whether
/// the connection ends after it.
struct EchoAnswer {
  std::optional<std::string> frame;
  bool end = false;
};

/// Text t: "echo:" + t; binary: the same bytes; ping: a pong with its payload; close:
/// the same code and reason, then the end. Pong, fragments and errors: nothing.
EchoAnswer handle_echo_message(const WsItem& item);

}  // namespace valdrin::serve
