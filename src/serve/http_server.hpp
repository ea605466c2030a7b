#pragma once
// The HTTP server: worker threads of its own, one application per worker, started
// detached and never stopped.
#include "ws/session_limits.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace valdrin::serve {

inline constexpr int kReadyProbeTries = 50;
inline constexpr std::chrono::milliseconds kReadyProbeInterval{50};

/// Connection limits. The defaults are the program's; tests shorten them.
struct HttpServerOptions {
  /// Time allowed to receive one request, the wait on an idle keep-alive connection
  /// included; a client that connects and sends nothing is dropped after it.
  std::chrono::milliseconds request_timeout{10'000};
  /// Time allowed for a client to take each part of an answer.
  std::chrono::milliseconds write_timeout{30'000};
  /// 0: one per logical processor, two when that count is unknown.
  unsigned workers = 0;
  /// The echo route's connections: the hub's bounds, and closed after 5 s without a
  /// word from the client.
  ws::SessionLimits echo = echo_limits();

  static ws::SessionLimits echo_limits() {
    ws::SessionLimits limits;
    limits.idle_timeout = std::chrono::milliseconds(5'000);
    return limits;
  }
};

/// The bound port, or an error text.
using StartResult = std::variant<std::uint16_t, std::string>;

/// Binds host:port (port 0: the system chooses), starts the workers with the
/// application for base_dir, and waits until the port accepts connections:
/// kReadyProbeTries probes kReadyProbeInterval apart. Errors: "bind <host>:<port>
/// failed: <reason>" and "server not ready on <host>:<port>" (the server then runs on).
StartResult start_http_server(const std::filesystem::path& base_dir, const std::string& host, std::uint16_t port,
                              const HttpServerOptions& options = {});

}  // namespace valdrin::serve
