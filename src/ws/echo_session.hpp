#pragma once
// The web server's echo route (/ws): every text comes back after "echo:", every binary
// message as it came. Pings, close frames and the limits are the connection's, as on
// the hub port.
#include "platform/connection_slots.hpp"
#include "ws/frame_codec.hpp"
#include "ws/session_limits.hpp"
#include "ws/ws_connection.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace valdrin::ws {

/// The answer to one message: text t gets "echo:" + t, binary b gets b. A message that
/// came in fragments gets none.
struct EchoReply {
  WsOpcode op;
  std::string payload;
};
std::optional<EchoReply> echo_reply(WsItem message);

/// Answers the upgrade (with `headers` added to the 101, or the library's refusal) and
/// echoes until the connection ends, on the socket's executor.
void start_echo_session(boost::asio::ip::tcp::socket socket, platform::ConnectionSlot slot, UpgradeHttpRequest request,
                        std::string pending, std::vector<std::pair<std::string, std::string>> headers,
                        const SessionLimits& limits);

}  // namespace valdrin::ws
