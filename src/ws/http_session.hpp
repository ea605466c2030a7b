#pragma once
// One accepted connection until its request is read: it either upgrades to a
// WebSocket session or is refused with a status and no content.
#include "main/hub.hpp"
#include "platform/connection_slots.hpp"
#include "ws/ws_server.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace valdrin::ws {

void start_http_session(boost::asio::ip::tcp::socket socket, platform::ConnectionSlot slot, std::shared_ptr<WsHub> hub,
                        std::shared_ptr<const SessionLimits> limits);

}  // namespace valdrin::ws
