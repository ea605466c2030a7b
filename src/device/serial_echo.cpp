#include "device/serial_echo.hpp"

#include "device/byte_text.hpp"
#include "main/json_text.hpp"

namespace valdrin::device {

void append_serial_echo(std::string& out, std::string_view ascii, fdsbin::ByteView bytes) {
  out += R"({"type":"serial","payload":{"len":)";
  json_text::append_uint(out, bytes.size());
  out += R"(,"ascii":)";
  json_text::append_string(out, ascii);
  out += R"(,"hex":")";
  append_hex_bytes(out, bytes);
  out += R"("}})";
}

}  // namespace valdrin::device
