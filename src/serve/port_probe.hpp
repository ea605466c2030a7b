#pragma once
// The liveness probe of the web server's port.
#include <chrono>
#include <cstdint>

namespace valdrin::serve {

inline constexpr std::chrono::milliseconds kPortProbeTimeout{60};

/// True when a TCP connection to 127.0.0.1:port opens within kPortProbeTimeout;
/// it is closed at once without sending anything.
bool is_port_alive(std::uint16_t port);

}  // namespace valdrin::serve
