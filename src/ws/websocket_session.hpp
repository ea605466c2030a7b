#pragma once
// One upgraded connection: a writer that sends the hub's texts in order, one send at a time, and a
// reader that publishes the client's text frames on the hub.
#include "main/hub.hpp"
#include "platform/connection_slots.hpp"
#include "ws/ws_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <memory>
#include <string>

namespace valdrin::ws {

using UpgradeHttpRequest = boost::beast::http::request<boost::beast::http::empty_body>;

/// Answers the upgrade and runs the connection until both its directions have ended.
/// `pending`: bytes read behind the request (the client's first frames), read first.
void start_websocket_session(boost::asio::ip::tcp::socket socket, platform::ConnectionSlot slot,
                             UpgradeHttpRequest request, std::string pending, std::shared_ptr<WsHub> hub,
                             std::shared_ptr<const SessionLimits> limits);

}  // namespace valdrin::ws
