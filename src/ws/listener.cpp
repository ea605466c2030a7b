// Accepts connections on the hub port and hands each to an HTTP session.
#include "ws/ws_server.hpp"

#include "main/app_log.hpp"
#include "main/log_throttle.hpp"
#include "main/runtime.hpp"
#include "platform/listening_socket.hpp"
#include "ws/error_text.hpp"
#include "ws/http_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <iostream>
#include <vector>

namespace valdrin::ws {

namespace {

using tcp = asio::ip::tcp;

constexpr auto kAcceptRetryDelay = std::chrono::seconds(1);

// A peer that gave up between its connect and our accept: nothing worth a line.
bool is_peer_gone(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted;
}

}  // namespace

asio::awaitable<void> run_ws_server(std::shared_ptr<WsHub> hub) {
  ServerConfig config;
  config.sessions = task_runtime().executor();
  co_await serve_hub_ws(std::move(hub), std::move(config));
}

asio::awaitable<void> serve_hub_ws(std::shared_ptr<WsHub> hub, ServerConfig config) {
  auto ex = co_await asio::this_coro::executor;
  if (!config.sessions) config.sessions = ex;
  tcp::acceptor acceptor(ex);
  const tcp::endpoint endpoint(config.address, config.port);
  const auto ec = platform::open_listener(acceptor, endpoint, asio::socket_base::max_listen_connections);
  if (ec) {
    // The rest of the program runs on without a hub endpoint. The log file may not
    // have started yet this early: the line is kept for it until it has.
    const std::string text = "failed to bind to address: " + error_debug_text(ec);
    std::cerr << text << std::endl;
    app_log::log_or_keep(server_log().name(), spdlog::level::err, text);
    co_return;
  }
  if (config.on_bound) config.on_bound(acceptor.local_endpoint().port());

  auto limits = std::make_shared<const SessionLimits>(config.limits);
  std::vector<asio::any_io_executor> strands;
  for (unsigned i = 0; i < std::max(1u, config.session_strands); ++i) strands.push_back(asio::make_strand(config.sessions));
  std::size_t next_strand = 0;
  platform::ListenerSlots slots;
  asio::steady_timer pause(ex);
  // While descriptors run out every accept fails, a second apart, for as long as the
  // shortage lasts (and it may come and go): one line a minute and a count.
  ThrottledLog accept_log(app_log::get("valdrin::ws"), "accept errors", 1, ex, std::chrono::minutes(1));
  for (;;) {
    const auto& strand = strands[next_strand++ % strands.size()];
    auto [error, socket, slot] = co_await platform::accept_connection(acceptor, strand, slots);
    if (!error) {
      start_http_session(std::move(socket), std::move(slot), hub, limits);
      continue;
    }
    if (error == asio::error::operation_aborted) co_return;
    if (is_peer_gone(error)) continue;
    accept_log.error("accept error: " + error_debug_text(error));
    pause.expires_after(kAcceptRetryDelay);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace valdrin::ws
