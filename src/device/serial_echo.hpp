#pragma once
// The `serial` hub text of bytes received from the device.
#include "fdsbin/frame_envelope.hpp"

#include <string>
#include <string_view>

namespace valdrin::device {

/// Appends the text serialize_outgoing gives for SerialMsg{bytes.size(), ascii,
/// hex_bytes(bytes)}. `ascii` may be any bytes: what is not UTF-8 is written as U+FFFD.
void append_serial_echo(std::string& out, std::string_view ascii, fdsbin::ByteView bytes);

}  // namespace valdrin::device
