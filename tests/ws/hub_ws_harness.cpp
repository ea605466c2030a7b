// The hub, its WebSocket server, the software-trigger listener and the event recorder,
// started as the program starts them but on a port and folder given by the test.
//
//   harness_hub_ws --dir DIR [--port N] [--write-timeout-ms N] [--upgrade-timeout-ms N]
//                  [--message-timeout-ms N] [--ws-memory-mib N]
//
// Prints "ready <port>" (0 when the port could not be bound) once the listener and
// the recorder are subscribed. Then reads one JSON request a line on standard input
// and answers each with one JSON line:
//   {"cmd":"get_event_log","args":{...}}  -> {"ok":true,"value":...} | {"ok":false,"error":...}
//   {"publish":"text"}                    -> publishes the text on the hub
//   {"publish_many":N,"size":S}           -> publishes N numbered texts of about S bytes
//   {"receivers":true}                    -> the hub's receiver count
//   {"held_bytes":true}                   -> the bytes of the texts the hub holds
// Ends at the end of standard input. The log files go to DIR/logs.
#include "main/app_log.hpp"
#include "app/command_table.hpp"
#include "main/event_recorder.hpp"
#include "main/shared.hpp"
#include "main/trigger_listener.hpp"
#include "device/serial_state.hpp"
#include "serve/serve_state.hpp"
#include "ws/message_memory.hpp"
#include "ws/ws_server.hpp"
#include "../support/recording_responder.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using namespace valdrin;
using nlohmann::json;

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}

void answer(const json& line) { say(to_json_text(line)); }

std::string numbered_text(std::size_t seq, std::size_t size) {
  std::string text = R"({"type":"bulk","payload":{"seq":)" + std::to_string(seq) + R"(,"pad":")";
  const std::size_t tail = 3;  // "}}
  if (text.size() + tail < size) text.append(size - text.size() - tail, 'x');
  text += "\"}}";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  unsigned port = 0;
  long write_timeout_ms = 10'000;
  long upgrade_timeout_ms = 5'000;
  long message_timeout_ms = 10'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--dir") dir = argv[i + 1];
    else if (arg == "--port") port = static_cast<unsigned>(std::stoul(argv[i + 1]));
    else if (arg == "--write-timeout-ms") write_timeout_ms = std::stol(argv[i + 1]);
    else if (arg == "--upgrade-timeout-ms") upgrade_timeout_ms = std::stol(argv[i + 1]);
    else if (arg == "--message-timeout-ms") message_timeout_ms = std::stol(argv[i + 1]);
    else if (arg == "--ws-memory-mib") ws::MessageMemory::process().set_limit(std::stoul(argv[i + 1]) << 20);
  }
  if (dir.empty()) {
    std::cerr << "usage: harness_hub_ws --dir DIR [--port N] [--write-timeout-ms N]\n";
    return 2;
  }
  app_log::install(std::filesystem::path(dir) / "logs");

  auto hub = std::make_shared<WsHub>();
  // The passage log goes to DIR/logs/event_log.jsonl, as beside an executable in DIR.
  auto shared = std::make_shared<SharedState>(Shared::make_for(std::filesystem::path(dir) / "valdrin"));
  StateRegistry states;
  states.manage(hub);
  states.manage(shared);
  states.manage(std::make_shared<SerialState>());
  states.manage(std::make_shared<ServeState>());

  std::atomic<int> bound_port{-1};
  ws::ServerConfig config;
  config.address = asio::ip::make_address("127.0.0.1");
  config.port = static_cast<std::uint16_t>(port);
  config.limits.write_timeout = std::chrono::milliseconds(write_timeout_ms);
  config.limits.upgrade_timeout = std::chrono::milliseconds(upgrade_timeout_ms);
  config.limits.message_timeout = std::chrono::milliseconds(message_timeout_ms);
  config.sessions = task_runtime().executor();
  config.on_bound = [&](std::uint16_t p) { bound_port = p; };

  Runtime& rt = task_runtime();
  auto server = rt.spawn([hub, config] { return ws::serve_hub_ws(hub, config); });
  rt.spawn([hub, shared] { return run_trigger_listener(hub, shared); });
  rt.spawn([hub, shared] { return run_event_recorder(hub, shared); });

  while ((bound_port < 0 && !server.finished()) || hub->receiver_count() < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  answer(json::array({"ready", bound_port < 0 ? 0 : bound_port.load()}));

  CommandContext ctx{states, rt};
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const auto request = json::parse(line, nullptr, false);
    if (request.is_discarded()) {
      answer({{"ok", false}, {"error", "bad request line"}});
    } else if (request.contains("cmd")) {
      auto responder = std::make_shared<test::RecordingResponder>(
          [](const test::CommandAnswer& a) { say(test::reply_text(a)); });
      auto args = std::make_shared<const nlohmann::ordered_json>(request.value("args", json::object()));
      CommandCall call{request["cmd"].get<std::string>(), args, responder};
      if (!dispatch_command(call, ctx)) reject_not_found(call);
    } else if (request.contains("publish")) {
      hub->publish(request["publish"].get<std::string>());
      answer({{"ok", true}});
    } else if (request.contains("publish_many")) {
      const auto n = request["publish_many"].get<std::size_t>();
      const auto size = request.value("size", std::size_t{64});
      for (std::size_t i = 0; i < n; ++i) hub->publish(numbered_text(i, size));
      answer({{"ok", true}});
    } else if (request.contains("held_bytes")) {
      answer({{"ok", true}, {"value", hub->held_bytes()}});
    } else if (request.contains("receivers")) {
      answer({{"ok", true}, {"value", hub->receiver_count()}});
    } else {
      answer({{"ok", false}, {"error", "unknown request"}});
    }
  }
  // Leave without running the tasks' destructors, as the program does at its end.
  std::fflush(stdout);
  std::_Exit(0);
}
