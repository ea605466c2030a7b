/*
 * Echo route. Decoded messages reach on_message, whose reply is queued with send. Reading pauses
 * while the connection holds more than one message's worth of bytes, and resumes after each send
 * completes. When the reader ends, the writer is told to finish.
 */
#include "ws/echo_session.hpp"

namespace valdrin::ws {

std::optional<EchoReply> echo_reply(WsItem message) {
  // Fragmented messages, pings, pongs and closes all get no reply.
  if (message.fragmented) return std::nullopt;
  if (message.kind == WsItem::Kind::text) return EchoReply{WsOpcode::text, "echo:" + message.payload};
  if (message.kind == WsItem::Kind::binary) return EchoReply{WsOpcode::binary, std::move(message.payload)};
  return std::nullopt;
}

namespace {

class EchoSession final : public WsConnection {
 public:
  using WsConnection::WsConnection;

 private:
  void on_message(WsItem message) override {
    if (auto reply = echo_reply(std::move(message))) send(reply->op, std::move(reply->payload));
    // A client that sends faster than it reads waits for its answers to go out.
    if (owned_bytes() > limits().max_message) pause_reading();
  }
  void on_sent() override { resume_reading(); }
  void on_reader_end() override { finish_writing(); }
};

}  // namespace

void start_echo_session(boost::asio::ip::tcp::socket socket, platform::ConnectionSlot slot, UpgradeHttpRequest request,
                        std::string pending, std::vector<std::pair<std::string, std::string>> headers,
                        const SessionLimits& limits) {
  auto session = std::make_shared<EchoSession>(std::move(socket), std::move(slot), std::move(pending), limits);
  // The header pairs are set on the upgrade response through the decorator passed to start.
  session->start(std::move(request), [headers = std::move(headers)](auto& res) {
    for (const auto& [name, value] : headers) res.set(name, value);
  });
}

}  // namespace valdrin::ws
