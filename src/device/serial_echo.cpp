/*
 * Turns received device bytes into the hub's serial message: byte count, text and hex, serialized.
 */
#include "device/serial_echo.hpp"

#include "device/byte_text.hpp"
#include "main/outgoing.hpp"

namespace valdrin::device {

std::string serial_echo_text(std::string_view ascii, fdsbin::ByteView bytes) {
  return serialize_outgoing(SerialMsg{bytes.size(), std::string(ascii), hex_bytes(bytes)});
}

}  // namespace valdrin::device
