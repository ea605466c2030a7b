// The program's hub WebSocket server and HTTP server together, on loopback ports given
// by the test, so that the built pages can be driven in a browser.
//
//   harness_web STATIC_DIR [--hub-port N] [--http-port N]
//
// Port 0 (the default) lets the system choose. Prints "ready <hub port> <http port>"
// once both listen, or "error <text>" and exits 1. Runs until standard input closes.
#include "main/hub.hpp"
#include "main/runtime.hpp"
#include "serve/http_server.hpp"
#include "ws/ws_server.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>

using namespace valdrin;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: harness_web STATIC_DIR [--hub-port N] [--http-port N]\n";
    return 2;
  }
  std::map<std::string, std::string> opts;
  for (int i = 2; i + 1 < argc; i += 2) opts[argv[i]] = argv[i + 1];
  const auto port_option = [&](const char* key) {
    auto it = opts.find(key);
    return static_cast<std::uint16_t>(it == opts.end() ? 0 : std::stoi(it->second));
  };

  auto hub = std::make_shared<WsHub>();
  std::atomic<int> hub_port{-1};
  ws::ServerConfig config;
  config.address = asio::ip::make_address("127.0.0.1");
  config.port = port_option("--hub-port");
  config.sessions = task_runtime().executor();
  config.on_bound = [&](std::uint16_t p) { hub_port = p; };
  auto server = task_runtime().spawn([hub, config] { return ws::serve_hub_ws(hub, config); });

  const auto http = serve::start_http_server(argv[1], "127.0.0.1", port_option("--http-port"));
  if (auto* error = std::get_if<std::string>(&http)) {
    std::cout << "error " << *error << std::endl;
    std::_Exit(1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (hub_port < 0 && !server.finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (hub_port < 0) {
    std::cout << "error hub server did not start" << std::endl;
    std::_Exit(1);
  }
  std::cout << "ready " << hub_port.load() << ' ' << std::get<std::uint16_t>(http) << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // The servers are never stopped; the process end takes them away, as in the program.
  std::_Exit(0);
}
