#pragma once
// The hub WebSocket server: every connection gets every hub text published after it
// was set up, and every text frame it sends is published on the hub unchanged.
#include "main/hub.hpp"
#include "ws/session_limits.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

namespace valdrin::ws {

constexpr std::uint16_t kHubWsPort = 21000;

struct ServerConfig {
  boost::asio::ip::address address = boost::asio::ip::address_v4::any();
  std::uint16_t port = kHubWsPort;
  SessionLimits limits;
  /// The pool on which the connections run.
  boost::asio::any_io_executor sessions;
  /// Connections are spread over this many strands. A text published by a connection
  /// then reaches the writers on its own strand without a hand-over between threads,
  /// and fewer hand-overs wake fewer idle threads: with 1000 clients, one strand per
  /// connection measured 20 times the latency of 4 shared strands (bench/hub_ws.py).
  unsigned session_strands = std::max(1u, std::thread::hardware_concurrency() / 2);
  /// Called with the bound port once the listener is up (0 in port binds any free one).
  std::function<void(std::uint16_t)> on_bound;
};

/// The server task of the program: 0.0.0.0:21000 on the shell's run time. Ends only
/// when the port cannot be bound, after one line on standard error and an ERROR line
/// in the log file.
boost::asio::awaitable<void> run_ws_server(std::shared_ptr<WsHub> hub);

/// The same with explicit settings (test harnesses and benchmarks).
boost::asio::awaitable<void> serve_hub_ws(std::shared_ptr<WsHub> hub, ServerConfig config);

}  // namespace valdrin::ws
