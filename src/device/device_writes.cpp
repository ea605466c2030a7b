#include "device/device_writes.hpp"

#include "device/byte_text.hpp"
#include "device/connector.hpp"
#include "main/command_spec.hpp"
#include "main/outgoing.hpp"

#include <optional>

namespace valdrin::device {

namespace {

/// Runs op on the connector's write handle under the SerialState lock. A refusal is
/// thrown only once the lock is released: an exception through the guard would mark
/// the lock poisoned.
template <typename Op>
void with_write_handle(SerialState& state, Op&& op) {
  std::optional<std::string> error;
  {
    auto g = state.lock();
    if (!g) {
      error = kSerialPoisonedText;
    } else if (!g.port()) {
      error = kSerialNotOpenText;
    } else {
      try {
        op(*g.port());
      } catch (const platform::SerialError& e) {
        error = e.what();
      }
    }
  }
  if (error) throw CommandError(*error);
}

}  // namespace

void serial_write_bytes(WsHub& hub, SerialState& state, std::span<const std::uint8_t> data) {
  with_write_handle(state, [&](platform::SerialPort& port) {
    port.write_all(data);
    try {
      port.flush();
    } catch (const platform::SerialError&) {
    }
  });
  hub.publish(serialize_outgoing(SerialMsg{data.size(), "[TX] " + printable_bytes(data), hex_bytes(data)}));
}

void serial_set_signal(SerialState& state, bool dtr) {
  with_write_handle(state, [&](platform::SerialPort& port) { port.set_dtr(dtr); });
}

void panel_write_frames(const std::string& port_name, std::uint32_t baud, std::string_view data) {
  try {
    auto port = open_serial_port(port_name, baud, PANEL_PORT_TIMEOUT);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    port.write_all(std::span(bytes, data.size()));
    port.flush();
  } catch (const platform::SerialError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace valdrin::device
