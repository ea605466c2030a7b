#pragma once
// Whether a listening TCP port belongs to this process.
#include <cstdint>

namespace valdrin::platform {

/// True when one of this process's own descriptors is a socket listening on `port`
/// (IPv4 or IPv6, any address) in the process's network namespace. A port that
/// another program listens on, or that nothing listens on, gives false.
bool is_own_listening_port(std::uint16_t port);

}  // namespace valdrin::platform
