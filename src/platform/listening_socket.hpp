#pragma once
// Listening and accepted TCP sockets that are closed on exec: the window's helper
// processes must not inherit the listeners or a client's connection (a closed client
// would stay half-open while a child holds its socket). Asio's own open and accept
// leave the flag clear, and setting it afterwards races with a fork on another thread.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/connection_slots.hpp"

#include <tuple>

namespace valdrin::platform {

/// Opens, binds (with address reuse) and starts listening.
boost::system::error_code open_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                        const boost::asio::ip::tcp::endpoint& endpoint, int backlog);

struct Accepted {
  boost::system::error_code error;
  boost::asio::ip::tcp::socket socket;
  /// Held for as long as the socket is open.
  ConnectionSlot slot;
};

/// The next connection, as a socket on `executor` with one of `slots`, or the accept
/// error (EMFILE and the like; the connection then stays queued). While every slot is
/// taken the error is EMFILE too, and the connection waits likewise.
boost::asio::awaitable<Accepted> accept_connection(boost::asio::ip::tcp::acceptor& acceptor,
                                                   boost::asio::any_io_executor executor, ListenerSlots& slots);

}  // namespace valdrin::platform
