// The program's hub WebSocket server and HTTP server together, on loopback ports given
// by the test, so that the built pages can be driven in a browser; with them the event
// recorder on the hub and the command path for the commands that need no device or
// window (the passage log and the line mapping).
//
//   harness_web STATIC_DIR [--hub-port N] [--http-port N] [--dir D]
//
// Port 0 (the default) lets the system choose. The passage log file goes to D/logs
// (default: a temporary folder removed at the end). Prints "ready <hub port> <http
// port>" once both listen, or "error <text>" and exits 1. Then reads lines:
//
//   call <id> {"cmd":…,"args":{…}}   -> reply <id> {"ok":true,"value":…} | {"ok":false,"error":…}
//   pulses <count> <first timeTicks> <step ms>
//                                    -> recorded <count>   (PulseRows through the recorder,
//                                       nodes A, 1, 2, 3 in turn)
//
// Runs until standard input closes.
#include "app/command_table.hpp"
#include "main/command_dispatch.hpp"
#include "main/event_recorder.hpp"
#include "main/hub.hpp"
#include "main/runtime.hpp"
#include "main/shared.hpp"
#include "serve/http_server.hpp"
#include "ws/ws_server.hpp"
#include "../support/recording_responder.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

using namespace valdrin;

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}

void call(const std::string& id, const std::string& request_text, const CommandContext& ctx) {
  // A "reply" line, as the window's bridge answers the page.
  auto responder = std::make_shared<test::RecordingResponder>(
      [id](const test::CommandAnswer& a) { say("reply " + id + ' ' + test::reply_text(a)); });
  const auto request = nlohmann::ordered_json::parse(request_text, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    responder->reject("not a command call");
    return;
  }
  const auto args = request.contains("args") && request["args"].is_object() ? request["args"] : nlohmann::ordered_json::object();
  CommandCall c{request["cmd"].get<std::string>(), std::make_shared<const nlohmann::ordered_json>(args), responder};
  if (!dispatch_command(c, ctx)) reject_not_found(c);
}

std::filesystem::path temporary_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "valdrin-web-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: harness_web STATIC_DIR [--hub-port N] [--http-port N] [--dir D]\n";
    return 2;
  }
  std::map<std::string, std::string> opts;
  for (int i = 2; i + 1 < argc; i += 2) opts[argv[i]] = argv[i + 1];
  const auto port_option = [&](const char* key) {
    auto it = opts.find(key);
    return static_cast<std::uint16_t>(it == opts.end() ? 0 : std::stoi(it->second));
  };
  const bool own_dir = !opts.contains("--dir");
  const std::filesystem::path dir = own_dir ? temporary_dir() : std::filesystem::path(opts["--dir"]);
  if (dir.empty()) {
    std::cout << "error cannot create a temporary folder" << std::endl;
    return 1;
  }
  const auto finish = [&](int code) {
    std::error_code ignored;
    if (own_dir) std::filesystem::remove_all(dir, ignored);
    std::_Exit(code);
  };

  auto hub = std::make_shared<WsHub>();
  // Shared puts its logs folder beside the "executable" it is given.
  auto shared = std::make_shared<SharedState>(Shared::make_for(dir / "harness_web"));
  task_runtime().spawn([hub, shared] { return run_event_recorder(hub, shared); });

  std::atomic<int> hub_port{-1};
  ws::ServerConfig config;
  config.address = asio::ip::make_address("127.0.0.1");
  config.port = port_option("--hub-port");
  config.sessions = task_runtime().executor();
  config.on_bound = [&](std::uint16_t p) { hub_port = p; };
  auto server = task_runtime().spawn([hub, config] { return ws::serve_hub_ws(hub, config); });

  const auto http = serve::start_http_server(argv[1], "127.0.0.1", port_option("--http-port"));
  if (auto* error = std::get_if<std::string>(&http)) {
    say("error " + *error);
    finish(1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (hub_port < 0 && !server.finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (hub_port < 0) {
    say("error hub server did not start");
    finish(1);
  }

  StateRegistry states;
  states.manage(hub);
  states.manage(shared);
  const CommandContext ctx{states, task_runtime()};
  say("ready " + std::to_string(hub_port.load()) + ' ' + std::to_string(std::get<std::uint16_t>(http)));

  static const char* const kNodes[] = {"A", "1", "2", "3"};
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "call") {
      std::string id, rest;
      in >> id;
      std::getline(in, rest);
      call(id, rest, ctx);
    } else if (word == "pulses") {
      std::uint64_t count = 0, first = 0, step = 0;
      in >> count >> first >> step;
      for (std::uint64_t i = 0; i < count; ++i)
        record_pulse(*shared, PulseSeen{first + i * step, kNodes[i % 4]}, first + i * step);
      say("recorded " + std::to_string(count));
    }
  }
  // The servers are never stopped; the process end takes them away, as in the program.
  finish(0);
}
