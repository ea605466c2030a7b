#pragma once
// One connection of the hub port once upgraded: a writer that sends the hub's texts in
// order, and a reader that publishes the client's texts on the hub.
#include "main/hub.hpp"
#include "platform/connection_slots.hpp"
#include "ws/session_limits.hpp"
#include "ws/ws_connection.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace valdrin::ws {

/// Answers the upgrade and runs the connection until both its directions have ended.
/// `pending`: bytes read behind the request (the client's first frames), read first.
void start_websocket_session(boost::asio::ip::tcp::socket socket, platform::ConnectionSlot slot,
                             UpgradeHttpRequest request, std::string pending, std::shared_ptr<WsHub> hub,
                             std::shared_ptr<const SessionLimits> limits);

}  // namespace valdrin::ws
