#pragma once
// The command channel between the program's core and its window process. The window
// process sends each call of a page to the core (or, once, why it could not start); the
// core sends back each call's answer.
//
// A byte stream of frames: a 4-byte big-endian length, then that many bytes: a header
// (one compact JSON object, so without a line feed), a line feed, and a body that is
// passed on as it stands (a call's arguments object, an answer's JSON text), so that an
// answer of many megabytes is neither parsed nor written twice on its way.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace valdrin {

/// The longest frame either end sends or takes.
constexpr std::size_t kMaxChannelFrame = std::size_t{1} << 30;

/// A page's call, forwarded by the window process.
struct ChannelRequest {
  std::uint64_t id = 0;
  std::string cmd;
  std::string window;
  std::shared_ptr<const nlohmann::ordered_json> args;  // an object, keys in the order the page wrote them
};

/// The core's answer to the request with the same id.
struct ChannelReply {
  enum class Kind { value, error, not_handled };
  std::uint64_t id = 0;
  Kind kind = Kind::value;
  std::string body;  // JSON text: the value, or the error; empty when not handled
};

/// The window process could not start: its message.
struct ChannelFailure {
  std::string message;
};

/// A request frame; `args_json` is the arguments object as JSON text.
std::string encode_request(std::uint64_t id, std::string_view cmd, std::string_view window, std::string_view args_json);
/// A reply frame; `body` is JSON text (empty for not_handled). A body too long for one
/// frame is answered with an error instead.
std::string encode_reply(std::uint64_t id, ChannelReply::Kind kind, std::string_view body);
std::string encode_failure(std::string_view message);

/// What the window process sent, read from a frame's payload; the error text when the
/// payload is neither a request nor a failure.
std::variant<ChannelRequest, ChannelFailure, std::string> parse_window_message(std::string_view payload);
/// A reply, read from a frame's payload; the error text when it is none.
std::variant<ChannelReply, std::string> parse_reply(std::string_view payload);

/// Cuts the byte stream into frame payloads, whatever pieces it comes in.
class FrameSplitter {
 public:
  /// Takes the stream's next bytes.
  void feed(std::string_view bytes);
  /// The next whole frame's payload, in order; nullopt until one is whole, and for good
  /// once the stream is broken.
  std::optional<std::string> next();
  /// A frame announced itself longer than kMaxChannelFrame: what follows cannot be read.
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the unread bytes of buffer_ begin
  bool broken_ = false;
};

}  // namespace valdrin
