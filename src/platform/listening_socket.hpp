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

#include <tuple>

namespace valdrin::platform {

/// Opens, binds (with address reuse) and starts listening.
boost::system::error_code open_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                        const boost::asio::ip::tcp::endpoint& endpoint, int backlog);

/// The next connection, as a socket on `executor`, or the accept error (EMFILE and
/// the like; the connection then stays queued).
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_connection(
    boost::asio::ip::tcp::acceptor& acceptor, boost::asio::any_io_executor executor);

}  // namespace valdrin::platform
