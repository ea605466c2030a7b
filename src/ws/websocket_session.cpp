#include "ws/websocket_session.hpp"

#include "main/app_log.hpp"
#include "main/trigger_listener.hpp"
#include "ws/error_text.hpp"
#include "ws/frame_codec.hpp"
#include "ws/frame_socket.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <span>
#include <vector>

namespace valdrin::ws {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// After a message larger than this, the read buffer is given back.
constexpr std::size_t kKeptReadBuffer = 64 * 1024;

// One send takes every text already waiting, up to these bounds, each in its own
// frame: a burst leaves in one write instead of one per text. The byte bound keeps a
// send short enough for the send watchdog.
constexpr std::size_t kTextsPerSend = 32;
constexpr std::size_t kBytesPerSend = 64 * 1024;

/// One WebSocket connection. Everything runs on the socket's strand (shared with a few
/// other connections, never with another thread at the same time): the writer (hub
/// receiver -> one send in flight at a time), the reader (frames -> hub) and a
/// watchdog that ends the connection when a send stays pending too long. The hub
/// receiver is this connection's queue; each text stays shared, never copied per client.
class WebsocketSession : public std::enable_shared_from_this<WebsocketSession> {
 public:
  WebsocketSession(tcp::socket socket, platform::ConnectionSlot slot, std::string pending, std::shared_ptr<WsHub> hub,
                   std::shared_ptr<const SessionLimits> limits)
      : ws_(std::move(socket), std::move(pending)), slot_(std::move(slot)), hub_(std::move(hub)),
        limits_(std::move(limits)), watchdog_(ws_.get_executor()) {}

  void run(UpgradeHttpRequest request) {
    request_ = std::move(request);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits_->write_timeout;  // the opening and the closing handshake
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(0);  // checked in on_read
    ws_.auto_fragment(false);
    ws_.text(true);
    // Requests that cannot upgrade are refused before this point; should the library
    // still refuse one, its answer carries no content either.
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      if (res.result() == beast::http::status::switching_protocols) return;
      res.body().clear();
      res.prepare_payload();
    }));
    // Each text goes out as soon as it is written: Nagle would hold the second text of
    // a burst until the client acknowledges the first.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).set_option(tcp::no_delay(true), ignored);
    // Subscribed before the upgrade is answered: a client that holds its 101 misses
    // nothing published after it, and its own first text finds it subscribed.
    receiver_ = hub_->subscribe();
    ws_.async_accept(request_, beast::bind_front_handler(&WebsocketSession::on_accept, shared_from_this()));
  }

 private:
  void on_accept(beast::error_code ec) {
    request_ = {};
    if (ec) {
      log_connection_error(ec);
      return;
    }
    send_next();
    do_read();
    arm_watchdog(limits_->write_timeout);
  }

  // Writer.

  void send_next() {
    if (held_) {
      auto held = std::move(*held_);
      held_.reset();
      return std::holds_alternative<HubLagged>(held) ? close_lagged() : end_writer();
    }
    std::size_t bytes = 0;
    for (bool more = true; more && sending_.size() < kTextsPerSend && bytes < kBytesPerSend;) {
      auto next = receiver_.try_receive(more);
      auto* text = std::get_if<HubText>(&next);
      if (text && *text) {
        bytes += (*text)->size();
        sending_.push_back(std::move(*text));
        continue;
      }
      if (sending_.empty()) {
        if (text) return wait_for_hub();
        return std::holds_alternative<HubLagged>(next) ? close_lagged() : end_writer();
      }
      if (!text) held_ = std::move(next);  // a lag or the end, after the texts taken
      break;
    }
    // No data frame after a close frame, whichever side sent it.
    if (closing_ || !ws_.is_open()) return end_writer();
    frames_.clear();
    headers_.clear();
    for (const auto& text : sending_) headers_.emplace_back(FrameHeader::kText, text->size());
    for (std::size_t i = 0; i < sending_.size(); ++i) {
      frames_.push_back(headers_[i].buffer());
      frames_.push_back(asio::buffer(*sending_[i]));
    }
    begin_send();
    ws_.next_layer().async_write_some(std::span<const asio::const_buffer>(frames_),
                                      beast::bind_front_handler(&WebsocketSession::on_write, shared_from_this()));
  }

  // Woken through the strand, never inline: the connection that published the text
  // reads and publishes the rest of a burst while the writers on its strand wait for
  // their turn, so that they find the burst whole and send it together.
  void wait_for_hub() {
    receiver_.async_wait_ready(
        asio::bind_executor(asio::require(ws_.get_executor(), asio::execution::blocking.never),
                            [self = shared_from_this()](beast::error_code ec) { self->on_hub_ready(ec); }));
  }

  void on_hub_ready(beast::error_code ec) {
    if (ec || writer_done_) return;
    send_next();
  }

  void on_write(beast::error_code ec, std::size_t) {
    end_send();
    sending_.clear();
    if (ec) return end_writer();
    send_next();
  }

  // The client fell more than the hub's capacity behind: tell it and end, rather than
  // leave it open and silent showing stale data as live.
  void close_lagged() {
    close_with(websocket::close_code::policy_error, "fell behind the live data", [](WebsocketSession& s) { s.end_writer(); });
  }

  void end_writer() {
    writer_done_ = true;
    receiver_ = HubReceiver();
    maybe_finished();
  }

  // Reader. The size limit is checked here rather than by the library, whose way of
  // failing a connection drops the socket while the client is still sending: the
  // client would see a reset instead of the 1009 close.

  void do_read() {
    const std::size_t room = limits_->max_message + 1 - in_.size();
    ws_.async_read_some(in_, room, beast::bind_front_handler(&WebsocketSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return end_reader();
    if (in_.size() > limits_->max_message) {
      return close_with(websocket::close_code::too_big, "message too big", [](WebsocketSession& s) { s.end_reader(); });
    }
    if (!ws_.is_message_done()) return do_read();
    if (ws_.got_text()) {
      const auto data = in_.cdata();
      auto text = std::make_shared<const std::string>(static_cast<const char*>(data.data()), data.size());
      const auto keep = may_be_command(*text) ? HubKeep::command : HubKeep::none;
      hub_->publish(std::move(text), keep);
    }
    in_.consume(in_.size());
    if (in_.capacity() > kKeptReadBuffer) in_.shrink_to_fit();
    do_read();
  }

  void end_reader() {
    reader_done_ = true;
    in_ = beast::flat_buffer();
    // The library has closed the socket (a closing handshake, a failure): its slot is
    // free, even while the writer waits for the hub's next text to find that out.
    if (!beast::get_lowest_layer(ws_).is_open()) slot_ = {};
    maybe_finished();
  }

  // One closing handshake per connection, whichever direction asks first; it counts as
  // a send for the watchdog and is bounded by the handshake timeout too.
  template <typename Then>
  void close_with(websocket::close_code code, const char* reason, Then then) {
    if (closing_) return then(*this);
    closing_ = true;
    begin_send();
    ws_.async_close(websocket::close_reason(code, reason), [self = shared_from_this(), then](beast::error_code) {
      self->end_send();
      then(*self);
    });
  }

  // Watchdog: one timer per connection, woken once per write timeout, not per send.

  void begin_send() {
    sending_since_ = Clock::now();
    in_send_ = true;
  }
  void end_send() { in_send_ = false; }

  void arm_watchdog(Clock::duration after) {
    watchdog_.expires_after(after);
    watchdog_.async_wait(beast::bind_front_handler(&WebsocketSession::on_watchdog, shared_from_this()));
  }

  void on_watchdog(beast::error_code ec) {
    if (ec || finished_) return;
    const auto timeout = Clock::duration(limits_->write_timeout);
    if (!in_send_) return arm_watchdog(timeout);
    const auto pending = Clock::now() - sending_since_;
    if (pending < timeout) return arm_watchdog(timeout - pending);
    // The client stopped reading: pending operations end with an error, and both
    // directions with them.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  void maybe_finished() {
    if (!writer_done_ || !reader_done_) return;
    finished_ = true;
    slot_ = {};
    watchdog_.cancel();
  }

  websocket::stream<FrameSocket> ws_;
  platform::ConnectionSlot slot_;
  std::shared_ptr<WsHub> hub_;
  std::shared_ptr<const SessionLimits> limits_;
  UpgradeHttpRequest request_;
  HubReceiver receiver_;
  std::vector<HubText> sending_;  // kept alive until their frames are written
  std::vector<FrameHeader> headers_;
  std::vector<asio::const_buffer> frames_;
  std::optional<HubReceiveResult> held_;  // taken behind the texts in the send
  beast::flat_buffer in_;
  asio::steady_timer watchdog_;
  Clock::time_point sending_since_{};
  bool in_send_ = false;
  bool closing_ = false;
  bool writer_done_ = false;
  bool reader_done_ = false;
  bool finished_ = false;
};

}  // namespace

void start_websocket_session(tcp::socket socket, platform::ConnectionSlot slot, UpgradeHttpRequest request,
                             std::string pending, std::shared_ptr<WsHub> hub, std::shared_ptr<const SessionLimits> limits) {
  std::make_shared<WebsocketSession>(std::move(socket), std::move(slot), std::move(pending), std::move(hub),
                                     std::move(limits))
      ->run(std::move(request));
}

}  // namespace valdrin::ws
