#include "main/push_output.hpp"

namespace valdrin {

std::string output_text(const nlohmann::json& payload) {
  // nlohmann::json keeps object keys in a std::map: ascending byte order at every depth.
  nlohmann::json msg = nlohmann::json::object();
  msg["type"] = "output";
  msg["payload"] = payload;
  return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void push_output(WsHub& hub, const nlohmann::json& payload) { hub.publish(output_text(payload)); }

nlohmann::json push_output_command(const ArgReader& args, StateRegistry& states) {
  auto hub = states.get<WsHub>();
  push_output(*hub, args.any("payload"));
  return nullptr;
}

}  // namespace valdrin
