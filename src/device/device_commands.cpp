#include "device/device_commands.hpp"

#include "device/connector.hpp"
#include "device/device_writes.hpp"
#include "device/panel_lane.hpp"
#include "device/port_listing.hpp"

namespace valdrin::device {

boost::asio::awaitable<nlohmann::json> start_connector_command(const ArgReader& args, StateRegistry& states) {
  auto hub = states.get<WsHub>();
  auto shared = states.get<SharedState>();
  auto state = states.get<SerialState>();
  const std::string port = args.text("port");
  const std::optional<bool> dtr = args.optional_bool("dtrOnConnect");
  start_connector(task_runtime(), hub, shared, *state, port, dtr);
  co_return nullptr;
}

nlohmann::json stop_connector_command(const ArgReader&, StateRegistry& states) {
  stop_connector(*states.get<SharedState>(), *states.get<SerialState>());
  return nullptr;
}

nlohmann::json connector_status_command(const ArgReader&, StateRegistry& states) {
  auto shared = states.get<SharedState>();
  std::lock_guard lock(shared->mutex);
  const Shared& s = shared->data;
  return {{"running", s.running},
          {"port", s.connector_port.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.connector_port)}};
}

nlohmann::json list_serial_ports_command(const ArgReader&, StateRegistry&) { return list_serial_ports(); }

nlohmann::json serial_write_bytes_command(const ArgReader& args, StateRegistry& states) {
  auto hub = states.get<WsHub>();
  auto state = states.get<SerialState>();
  serial_write_bytes(*hub, *state, args.bytes("data"));
  return nullptr;
}

nlohmann::json serial_set_signal_command(const ArgReader& args, StateRegistry& states) {
  auto state = states.get<SerialState>();
  serial_set_signal(*state, args.boolean("dtr"));
  return nullptr;
}

void panel_write_frames_command(const ArgReader& args, StateRegistry&, std::shared_ptr<CommandResponder> responder) {
  std::string port_name = args.text("portName");
  const std::uint32_t baud = args.u32("baud");
  std::string data = args.text("data");
  write_panel_frames_on_lane(std::move(port_name), baud, std::move(data), std::move(responder));
}

}  // namespace valdrin::device
