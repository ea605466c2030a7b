/*
 * Opens listeners and accepts connections on raw descriptors created with SOCK_CLOEXEC, then hands
 * those descriptors to Asio. Before each accept attempt, accept_connection takes a slot from
 * ListenerSlots and moves it into the result along with the socket. When no slot is free, it
 * returns EMFILE without accepting.
 */
#include "platform/listening_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace valdrin::platform {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

boost::system::error_code open_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, int backlog) {
  boost::system::error_code ec;
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {errno, boost::system::system_category()};
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  // accept_connection polls the listener rather than blocking on it.
  acceptor.non_blocking(true, ec);
  // Each step runs only if the one before succeeded, and the first error is returned. Address
  // reuse is set before bind, where it takes effect.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(backlog, ec);
  return ec;
}

asio::awaitable<Accepted> accept_connection(tcp::acceptor& acceptor, asio::any_io_executor executor,
                                            ListenerSlots& slots) {
  tcp::socket socket(executor);
  for (;;) {
    auto slot = slots.try_take();
    if (!slot) co_return Accepted{boost::system::error_code(EMFILE, boost::system::system_category()), std::move(socket), {}};
    // accept4 sets close-on-exec and nonblocking in the same call that creates the descriptor.
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      boost::system::error_code ec;
      socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
      if (ec) {
        ::close(fd);
        co_return Accepted{ec, std::move(socket), {}};
      }
      // The slot goes to the caller only here; on every error return it is released as the
      // function ends.
      co_return Accepted{ec, std::move(socket), std::move(*slot)};
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      co_return Accepted{boost::system::error_code(err, boost::system::system_category()), std::move(socket), {}};
    }
    slot.reset();  // not held while waiting
    // After the listener turns readable, the loop takes a slot again and retries. If the
    // connection is gone by then, accept gives EAGAIN and the loop waits once more.
    auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Accepted{ec, std::move(socket), {}};
  }
}

}  // namespace valdrin::platform
