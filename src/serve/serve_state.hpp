#pragma once
// ServeState: the web server's bound port and the sticky fixed-port-failed flag.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace valdrin {

struct ServeState {
  /// Guards running_port alone; never taken inside another lock.
  std::mutex mutex;
  /// The port of the server that serve_start started and stored last; cleared when
  /// it no longer accepts connections.
  std::optional<std::uint16_t> running_port;
  /// Set once a start on the fixed address has failed; every later start in the run
  /// goes straight to the loopback fallback.
  std::atomic<bool> fixed_port_failed{false};
};

}  // namespace valdrin
