#pragma once
// The echo WebSocket route: the answer to each item a client sends. Pure: the
// connection reads items with the frame codec and writes the answers out.
#include "ws/frame_codec.hpp"

#include <optional>
#include <string>

namespace valdrin::serve {

/// The echo connection's answer to one item: the frame to send, if any, and whether
/// the connection ends after it.
struct EchoAnswer {
  std::optional<std::string> frame;
  bool end = false;
};

/// Text t: "echo:" + t; binary: the same bytes; ping: a pong with its payload; close:
/// the same code and reason, then the end. Pong, fragments and errors: nothing.
EchoAnswer handle_echo_message(const ws::WsItem& item);

}  // namespace valdrin::serve
