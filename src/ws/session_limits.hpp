#pragma once
// What one WebSocket connection may hold or take, on the hub port and on the echo route
// alike.
#include <chrono>
#include <cstddef>
#include <optional>

namespace valdrin::ws {

struct SessionLimits {
  /// A send (or the closing handshake) still pending after this ends the connection:
  /// a client that stopped reading holds nothing open.
  std::chrono::milliseconds write_timeout{10'000};
  /// The upgrade request must have arrived whole within this time of the accept.
  std::chrono::milliseconds upgrade_timeout{5'000};
  /// A larger incoming message closes the connection with 1009. Hub texts are
  /// normally under 2 KiB; 1024 held texts of the library's default 16 MiB would not
  /// fit in memory.
  std::size_t max_message = 1024 * 1024;
  /// A message begun must be whole within this time, or the connection is closed with
  /// 1008: a client may not hold a half-sent message, and its memory, for ever.
  std::chrono::milliseconds message_timeout{10'000};
  /// A connection that sends nothing for this long is closed with 1001. None on the
  /// hub, whose clients mostly only listen.
  std::optional<std::chrono::milliseconds> idle_timeout{};
};

}  // namespace valdrin::ws
