#pragma once
// ServeState: the web server's bound port and the sticky fixed-port-failed flag.
#include <cstdint>
#include <mutex>
#include <optional>

namespace valdrin {

struct ServeState {
  std::mutex mutex;
  std::optional<std::uint16_t> port;
  bool fixed_port_failed = false;
};

}  // namespace valdrin
