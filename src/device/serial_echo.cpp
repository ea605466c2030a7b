#include "device/serial_echo.hpp"

#include "device/byte_text.hpp"
#include "main/outgoing.hpp"

namespace valdrin::device {

void append_serial_echo(std::string& out, std::string_view ascii, fdsbin::ByteView bytes) {
  append_outgoing(out, SerialMsg{bytes.size(), std::string(ascii), hex_bytes(bytes)});
}

}  // namespace valdrin::device
