/*
 * Turns an accepted socket into a WebSocket session or a refused request. The session is owned by
 * a shared pointer, and each pending read, write and timer wait holds a copy, so it lives until
 * its last handler runs. do_read arms the deadline and starts the header read together; on_read
 * turns the parsed header into an UpgradeRequest for upgrade_refusal, then either writes a refusal
 * with no body and closes, or passes the socket, slot, request and leftover bytes to
 * start_websocket_session.
 */
#include "ws/http_session.hpp"

#include "main/app_log.hpp"
#include "ws/error_text.hpp"
#include "ws/upgrade_check.hpp"
#include "ws/websocket_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <optional>
#include <string>

namespace valdrin::ws {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A header over 8 KiB fails the read with an error, which on_read logs before closing.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;

std::optional<std::string_view> field(const UpgradeHttpRequest& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

/// Reads one request, then upgrades it or refuses it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // deadline_ is declared after socket_, so socket_ already holds the moved-in socket when its
  // executor is read here.
  HttpSession(tcp::socket socket, platform::ConnectionSlot slot, std::shared_ptr<WsHub> hub,
              std::shared_ptr<const SessionLimits> limits)
      : socket_(std::move(socket)), slot_(std::move(slot)), hub_(std::move(hub)), limits_(std::move(limits)),
        deadline_(socket_.get_executor()) {}

  void run() { asio::dispatch(socket_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this())); }

 private:
  void do_read() {
    // The whole request within the upgrade time-out, however slowly it trickles in: an
    // idle or dribbling connection would otherwise hold its descriptor for ever.
    deadline_.expires_after(limits_->upgrade_timeout);
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Set before the close so that on_read, which then sees its read aborted, reports a time-out
      // instead.
      self->timed_out_ = true;
      beast::error_code ignored;
      self->socket_.close(ignored);
    });
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    http::async_read(socket_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    // A wait still pending completes with operation_aborted, which its handler ignores.
    deadline_.cancel();
    if (timed_out_) ec = beast::error::timeout;
    if (ec == http::error::end_of_stream) return close();  // gone before sending anything
    if (ec) {
      log_connection_error(ec);
      return close();
    }
    const auto& req = parser_->get();
    std::string connection;
    // Every Connection line counts: two lines keep-alive and Upgrade become keep-alive,Upgrade,
    // checked as one list.
    for (auto [it, end] = req.equal_range(http::field::connection); it != end; ++it) {
      if (!connection.empty()) connection += ',';
      connection.append(it->value().data(), it->value().size());
    }
    UpgradeRequest view;
    view.is_get = req.method() == http::verb::get;
    view.version = req.version();
    view.has_host = req.find(http::field::host) != req.end();
    view.connection = connection;
    view.upgrade = field(req, http::field::upgrade);
    view.ws_version = field(req, http::field::sec_websocket_version);
    view.ws_key = field(req, http::field::sec_websocket_key);
    if (auto refusal = upgrade_refusal(view)) return refuse(*refusal);
    auto request = parser_->release();
    // The library reads only the first Connection line: it gets them all, as checked.
    request.set(http::field::connection, connection);
    // Bytes read past the header, such as a first frame sent right behind it, go along so the
    // WebSocket side reads them before anything from the socket.
    const auto pending = buffer_.cdata();
    std::string leftover(static_cast<const char*>(pending.data()), pending.size());
    start_websocket_session(std::move(socket_), std::move(slot_), std::move(request), std::move(leftover),
                            std::move(hub_), std::move(limits_));
  }

  void refuse(const UpgradeRefusal& refusal) {
    response_.version(11);
    response_.result(refusal.status);
    if (refusal.offer_version_13) response_.set(http::field::sec_websocket_version, "13");
    // Connection: close and an empty body, so the client knows the response ends here.
    response_.keep_alive(false);
    response_.content_length(0);
    http::async_write(socket_, response_, beast::bind_front_handler(&HttpSession::on_refused, shared_from_this()));
  }

  // The write's outcome does not matter: the socket closes either way.
  void on_refused(beast::error_code, std::size_t) { close(); }

  void close() {
    beast::error_code ignored;
    // Errors are ignored: the deadline or the peer may already have closed the socket.
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  platform::ConnectionSlot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::empty_body> response_;
  std::shared_ptr<WsHub> hub_;
  std::shared_ptr<const SessionLimits> limits_;
  asio::steady_timer deadline_;
  bool timed_out_ = false;
};

}  // namespace

void start_http_session(tcp::socket socket, platform::ConnectionSlot slot, std::shared_ptr<WsHub> hub,
                        std::shared_ptr<const SessionLimits> limits) {
  std::make_shared<HttpSession>(std::move(socket), std::move(slot), std::move(hub), std::move(limits))->run();
}

}  // namespace valdrin::ws
