#pragma once
// WebSocket frames on the server side (RFC 6455 5.2): the header of an unmasked, final
// frame as the server sends it, whole frames, and the reader that splits a client's
// byte stream into items. Pure: a connection feeds bytes in and writes frames out.
#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::ws {

enum class WsOpcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

class FrameHeader {
 public:
  static constexpr std::uint8_t kText = 0x1;

  FrameHeader(std::uint8_t opcode, std::uint64_t length) {
    bytes_[0] = static_cast<std::uint8_t>(0x80 | opcode);  // FIN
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

}  // namespace valdrin::ws
