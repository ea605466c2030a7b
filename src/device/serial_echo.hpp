#pragma once
// The `serial` hub text of bytes received from the device.
#include "fdsbin/frame_envelope.hpp"

#include <string>
#include <string_view>

namespace valdrin::device {

/// serialize_outgoing(SerialMsg{bytes.size(), ascii, hex_bytes(bytes)}). `ascii` may be
/// any bytes: what is not UTF-8 is written as U+FFFD.
std::string serial_echo_text(std::string_view ascii, fdsbin::ByteView bytes);

}  // namespace valdrin::device
