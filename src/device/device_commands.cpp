#include "device/device_commands.hpp"

#include "device/connector.hpp"
#include "device/device_writes.hpp"
#include "device/port_listing.hpp"
#include "main/command_lane.hpp"

namespace valdrin::device {

namespace {

// The panel writes and the port listings each on a lane of their own: a write waits
// while its bytes drain (about 1 ms a byte at 9600 baud, up to the port's time-out when
// the panel stops reading), a listing while it looks for the ports' holders.
CommandLane& panel_lane() {
  static CommandLane lane;
  return lane;
}

CommandLane& listing_lane() {
  static CommandLane lane;
  return lane;
}

}  // namespace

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

void list_serial_ports_command(const ArgReader&, StateRegistry&, std::shared_ptr<CommandResponder> responder) {
  listing_lane().answer(std::move(responder), [] { return nlohmann::json(list_serial_ports()); });
}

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
  panel_lane().answer(std::move(responder), [port_name = std::move(port_name), baud, data = std::move(data)] {
    panel_write_frames(port_name, baud, data);
    return nlohmann::json(nullptr);
  });
}

}  // namespace valdrin::device
