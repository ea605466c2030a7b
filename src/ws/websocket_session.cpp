#include "ws/websocket_session.hpp"

#include "ws/error_text.hpp"
#include "ws/freed_memory.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/status.hpp>

#include <optional>

namespace valdrin::ws {

namespace {

using tcp = boost::asio::ip::tcp;

// The writer takes every text already waiting, up to these bounds, for one write.
constexpr std::size_t kTextsPerSend = 32;
constexpr std::size_t kBytesPerSend = 64 * 1024;

/// A hub connection. Its writer sends what the hub receiver holds, a batch at a time;
/// its reader publishes the client's texts, and reads no further while one of them
/// waits for its turn on the hub. The receiver is this connection's queue; each text
/// stays shared, never copied per client.
class HubSession final : public WsConnection {
 public:
  HubSession(tcp::socket socket, platform::ConnectionSlot slot, std::string pending, std::shared_ptr<WsHub> hub,
             const SessionLimits& limits)
      : WsConnection(std::move(socket), std::move(slot), std::move(pending), limits),
        hub_(std::move(hub)),
        stall_check_(executor()) {}

  void run(UpgradeHttpRequest request) {
    // Subscribed before the upgrade is answered: a client that holds its 101 misses
    // nothing published after it, and its own first text finds it subscribed.
    receiver_ = hub_->subscribe();
    // Requests that cannot upgrade are refused before this point; should the library
    // still refuse one, its answer carries no content either.
    start(std::move(request), [](boost::beast::http::response<boost::beast::http::string_body>& res) {
      if (res.result() == boost::beast::http::status::switching_protocols) return;
      res.body().clear();
      res.prepare_payload();
    });
  }

 private:
  std::shared_ptr<HubSession> self() { return std::static_pointer_cast<HubSession>(shared_from_this()); }

  void on_upgrade_error(const boost::system::error_code& ec) override { log_connection_error(ec); }
  void on_open() override {
    publisher_ = hub_->client_publisher([weak = std::weak_ptr<HubSession>(self()), ex = executor()] {
      asio::post(ex, [weak] {
        if (auto session = weak.lock()) session->on_published();
      });
    });
    send_next();
  }
  void on_sent() override { send_next(); }
  void on_end() override {
    end_writer();
    publisher_ = HubPublisher();  // a text still waiting goes with the connection
    waiting_ = false;
    stall_check_.cancel();
  }

  // Writer.

  void send_next() {
    if (writer_done_ || !idle_writer()) return;
    if (closing()) return end_writer();  // no data frame after a close frame
    if (held_) {
      auto held = std::move(*held_);
      held_.reset();
      return std::holds_alternative<HubLagged>(held) ? close_lagged() : end_writer();
    }
    std::size_t texts = 0, bytes = 0;
    for (bool more = true; more && texts < kTextsPerSend && bytes < kBytesPerSend;) {
      auto next = receiver_.try_receive(more);
      auto* text = std::get_if<HubText>(&next);
      if (text && *text) {
        bytes += (*text)->size();
        ++texts;
        send_text(std::move(*text));
        continue;
      }
      if (texts == 0) {
        if (text) return wait_for_hub();
        return std::holds_alternative<HubLagged>(next) ? close_lagged() : end_writer();
      }
      if (!text) held_ = std::move(next);  // a lag or the end, after the texts taken
      break;
    }
    flush();
  }

  // Woken through the strand, never inline: the connection that published the text
  // reads and publishes the rest of a burst while the writers on its strand wait for
  // their turn, so that they find the burst whole and send it together.
  void wait_for_hub() {
    receiver_.async_wait_ready(asio::bind_executor(asio::require(executor(), asio::execution::blocking.never),
                                                   [self = self()](const boost::system::error_code& ec) {
                                                     if (ec || self->writer_done_) return;
                                                     self->send_next();
                                                   }));
  }

  // The client fell more than the hub's capacity behind: tell it and end, rather than
  // leave it open and silent showing stale data as live. Its texts are still published
  // until it closes.
  void close_lagged() {
    close(close_code::policy_violation, "fell behind the live data");
    end_writer();
  }

  void end_writer() {
    if (writer_done_) return;
    writer_done_ = true;
    receiver_ = HubReceiver();
    finish_writing();
  }

  // Reader.

  void on_message(WsItem message) override {
    if (message.kind != WsItem::Kind::text) return;
    switch (publisher_.publish(client_text(std::move(message.payload)))) {
      case HubPublished::now:
        return;
      case HubPublished::waiting:
        pause_reading();
        waiting_ = true;
        check_stalls_later();
        return;
      case HubPublished::refused:
        // Texts of other clients already wait with all the memory the hub keeps for them.
        pause_reading();
        close(close_code::try_again_later, "server busy", true);
        return;
    }
  }

  void on_published() {
    if (!waiting_) return;
    waiting_ = false;
    stall_check_.cancel();
    resume_reading();
  }

  // While its text waits, the connection has the hub look for the reader that holds
  // everyone up: a reader that stopped reading is let go of.
  void check_stalls_later() {
    stall_check_.expires_after(WsHub::kStallCheckEvery);
    stall_check_.async_wait([self = self()](const boost::system::error_code& ec) {
      if (ec || !self->waiting_) return;
      self->hub_->check_stalled();
      self->check_stalls_later();
    });
  }

  // The client's text, shared by every receiver; its memory is counted as freed when
  // the last of them lets go of it.
  static HubText client_text(std::string text) {
    return HubText(new std::string(std::move(text)), [](const std::string* t) {
      const std::size_t size = t->size();
      delete t;
      note_freed(size);
    });
  }

  std::shared_ptr<WsHub> hub_;
  HubPublisher publisher_;
  bool waiting_ = false;  // a text waits for its turn: nothing more is read
  boost::asio::steady_timer stall_check_;
  HubReceiver receiver_;
  std::optional<HubReceiveResult> held_;  // taken behind the texts in the send
  bool writer_done_ = false;
};

}  // namespace

void start_websocket_session(tcp::socket socket, platform::ConnectionSlot slot, UpgradeHttpRequest request,
                             std::string pending, std::shared_ptr<WsHub> hub, std::shared_ptr<const SessionLimits> limits) {
  std::make_shared<HubSession>(std::move(socket), std::move(slot), std::move(pending), std::move(hub), *limits)
      ->run(std::move(request));
}

}  // namespace valdrin::ws
