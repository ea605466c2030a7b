#pragma once
// The TCP socket under a hub connection's WebSocket stream. The library writes its own
// frames through it (the upgrade answer, pongs, close frames); the connection's writer
// writes ready-made data frames beside them, several texts in one gather write. Each
// write here goes out whole before the next one starts, so frames never interleave.
// Used on the connection's strand only.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace valdrin::ws {

/// A completion that continues the current one: the run time queues it on the current
/// thread. A write that completes at once would otherwise wake an idle thread, which
/// only finds the connection's strand busy with the rest of the fan-out.
template <typename Handler>
struct Continued {
  Handler handler;
  template <typename... Args>
  void operator()(Args&&... args) {
    handler(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continued*) { return true; }
};
template <typename Handler>
Continued(Handler) -> Continued<Handler>;

class FrameSocket {
 public:
  using next_layer_type = boost::asio::ip::tcp::socket;
  using executor_type = next_layer_type::executor_type;

  /// `pending`: bytes the client sent right behind its upgrade request, read with it;
  /// they are the first bytes the stream reads.
  explicit FrameSocket(next_layer_type socket, std::string pending = {})
      : socket_(std::move(socket)), pending_(std::move(pending)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  next_layer_type& next_layer() noexcept { return socket_; }
  const next_layer_type& next_layer() const noexcept { return socket_; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    if (pending_.empty()) return socket_.async_read_some(buffers, std::forward<Token>(token));
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          const std::size_t n = boost::asio::buffer_copy(b, boost::asio::buffer(pending_));
          pending_.erase(0, n);
          auto ex = boost::asio::get_associated_executor(handler, socket_.get_executor());
          boost::asio::post(ex, [h = std::move(handler), n]() mutable { std::move(h)(boost::system::error_code{}, n); });
        },
        token, buffers);
  }

  /// Writes all of `buffers` (a whole frame or several) once earlier writes are done.
  /// The buffers stay valid until completion, as for any asynchronous write.
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          queue_.emplace_back([this, b, h = std::move(handler)]() mutable {
            boost::asio::async_write(socket_, b, Continued{[this, h = std::move(h)](boost::system::error_code ec, std::size_t n) mutable {
              queue_.pop_front();
              if (!queue_.empty()) std::move(queue_.front())();
              std::move(h)(ec, n);
            }});
          });
          if (queue_.size() == 1) std::move(queue_.front())();
        },
        token, buffers);
  }

 private:
  next_layer_type socket_;
  std::string pending_;
  // The write in progress at the front, then the ones waiting for it: at most one of
  // the library's and one of the writer's.
  std::deque<boost::asio::any_completion_handler<void()>> queue_;
};

// The library's closing handshake ends at the TCP socket.
inline void teardown(boost::beast::role_type role, FrameSocket& socket, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, socket.next_layer(), ec);
}

template <typename Handler>
void async_teardown(boost::beast::role_type role, FrameSocket& socket, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

}  // namespace valdrin::ws
