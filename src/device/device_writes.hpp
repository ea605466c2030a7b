#pragma once
// Writes for the front end: raw bytes and DTR to the device through the connector's
// write handle, and one-shot frames to the display-panel port.
#include "device/serial_state.hpp"
#include "main/hub.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace valdrin::device {

inline constexpr std::chrono::milliseconds PANEL_PORT_TIMEOUT{500};

/// Writes and flushes the bytes under the SerialState lock, then echoes them on the hub
/// as a `serial` message. Throws CommandError.
void serial_write_bytes(WsHub& hub, SerialState& state, std::span<const std::uint8_t> data);

/// Sets the device port's DTR line. Throws CommandError.
void serial_set_signal(SerialState& state, bool dtr);

/// Opens port_name at baud, writes the UTF-8 bytes of data, flushes and closes.
/// Throws CommandError with the facility's description.
void panel_write_frames(const std::string& port_name, std::uint32_t baud, std::string_view data);

}  // namespace valdrin::device
