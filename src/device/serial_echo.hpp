#pragma once
// The `serial` hub text of bytes received from the device, written in one go.
#include "fdsbin/frame_envelope.hpp"

#include <string>
#include <string_view>

namespace valdrin::device {

/// Appends the text serialize_outgoing gives for SerialMsg{bytes.size(),
/// to_valid_utf8(ascii), hex_bytes(bytes)}, without the intermediate texts. `ascii` may
/// be any bytes: what is not UTF-8 is written as U+FFFD. Written into a reused buffer
/// and then copied, a text costs one pass over the bytes and one allocation of its size.
void append_serial_echo(std::string& out, std::string_view ascii, fdsbin::ByteView bytes);

}  // namespace valdrin::device
