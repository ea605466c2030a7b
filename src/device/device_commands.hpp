#pragma once
// The timing-device link's commands, as the command table calls them.
#include "main/command_args.hpp"
#include "main/command_call.hpp"
#include "main/state_registry.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>

namespace valdrin::device {

boost::asio::awaitable<nlohmann::json> start_connector_command(const ArgReader& args, StateRegistry& states);
nlohmann::json stop_connector_command(const ArgReader& args, StateRegistry& states);
/// {"running": bool, "port": the connector's port name or null}: how a page that was
/// loaded again finds the device link that an earlier load of it started.
nlohmann::json connector_status_command(const ArgReader& args, StateRegistry& states);
/// Lists the ports on a lane of their own: the calling thread is free at once.
void list_serial_ports_command(const ArgReader& args, StateRegistry& states, std::shared_ptr<CommandResponder> responder);
nlohmann::json serial_write_bytes_command(const ArgReader& args, StateRegistry& states);
nlohmann::json serial_set_signal_command(const ArgReader& args, StateRegistry& states);
/// Queues the write on the panel lane: the calling thread is free at once.
void panel_write_frames_command(const ArgReader& args, StateRegistry& states, std::shared_ptr<CommandResponder> responder);

}  // namespace valdrin::device
