// Test-support program for the web server, on ports and folders given by the test.
//
//   harness_http serve DIR [--host H] [--port P] [--request-timeout-ms N] [--write-timeout-ms N]
//                          [--workers N] [--log-dir D] [--ws-idle-ms N] [--ws-message-timeout-ms N]
//                          [--ws-memory-mib N]
//     starts one server and prints "PORT <p>" (or "ERROR <text>"), then runs until
//     standard input closes.
//   harness_http serve-start --fixed-port P [--exe-dir D] [--resource-dir R] [--cwd C]
//                            [--log-dir D]
//     serve_start with 127.0.0.1:P in place of the program's fixed 0.0.0.0:8080.
//     Reads commands from standard input, one a line: "start" answers "OK <port>" or
//     "ERR <text>"; "state" answers "STATE <port or -> <fixed_port_failed 0|1>";
//     "store <port>" puts a port in the store as if a server had been started there.
#include "main/app_log.hpp"
#include "serve/serve_start.hpp"
#include "serve/static_dir.hpp"
#include "ws/message_memory.hpp"

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

using namespace valdrin;

namespace {

std::map<std::string, std::string> options(int argc, char** argv, int first) {
  std::map<std::string, std::string> out;
  for (int i = first; i + 1 < argc; i += 2) out[argv[i]] = argv[i + 1];
  return out;
}

std::string get(const std::map<std::string, std::string>& o, const std::string& key, const std::string& def = {}) {
  auto it = o.find(key);
  return it == o.end() ? def : it->second;
}

void print_result(const serve::StartResult& r, const char* ok, const char* err) {
  if (auto* port = std::get_if<std::uint16_t>(&r))
    std::cout << ok << ' ' << *port << std::endl;
  else
    std::cout << err << ' ' << std::get<std::string>(r) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: harness_http serve DIR [...] | serve-start [...]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const bool serve_mode = mode == "serve" && argc >= 3;
  const auto opts = options(argc, argv, serve_mode ? 3 : 2);
  if (const auto logs = get(opts, "--log-dir"); !logs.empty()) app_log::install(logs);
  serve::HttpServerOptions server_options;
  if (const auto t = get(opts, "--request-timeout-ms"); !t.empty())
    server_options.request_timeout = std::chrono::milliseconds(std::stoi(t));
  if (const auto t = get(opts, "--write-timeout-ms"); !t.empty())
    server_options.write_timeout = std::chrono::milliseconds(std::stoi(t));
  if (const auto n = get(opts, "--workers"); !n.empty()) server_options.workers = static_cast<unsigned>(std::stoi(n));
  if (const auto t = get(opts, "--ws-idle-ms"); !t.empty())
    server_options.echo.idle_timeout = std::chrono::milliseconds(std::stoi(t));
  if (const auto t = get(opts, "--ws-message-timeout-ms"); !t.empty())
    server_options.echo.message_timeout = std::chrono::milliseconds(std::stoi(t));
  if (const auto m = get(opts, "--ws-memory-mib"); !m.empty())
    ws::MessageMemory::process().set_limit(static_cast<std::size_t>(std::stoul(m)) << 20);

  if (serve_mode) {
    const auto r = serve::start_http_server(argv[2], get(opts, "--host", "127.0.0.1"),
                                            static_cast<std::uint16_t>(std::stoi(get(opts, "--port", "0"))), server_options);
    print_result(r, "PORT", "ERROR");
    if (!std::holds_alternative<std::uint16_t>(r)) return 1;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::_Exit(0);  // the server is never stopped; the process end takes it away
  }

  if (mode == "serve-start") {
    serve::StaticSearchInputs inputs{AppHandle{}, std::nullopt, std::nullopt};
    inputs.app.resource_dir = get(opts, "--resource-dir");
    if (const auto d = get(opts, "--exe-dir"); !d.empty()) inputs.exe_dir = d;
    if (const auto c = get(opts, "--cwd"); !c.empty()) inputs.cwd = c;
    const serve::FixedAddress fixed{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(get(opts, "--fixed-port")))};
    ServeState state;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "start") {
        print_result(serve::serve_start(state, [&] { return serve::resolve_static_dir(inputs); }, fixed, server_options),
                     "OK", "ERR");
      } else if (line.starts_with("store ")) {
        std::lock_guard lock(state.mutex);
        state.running_port = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
        std::cout << "STORED" << std::endl;
      } else if (line == "state") {
        std::lock_guard lock(state.mutex);
        std::cout << "STATE " << (state.running_port ? std::to_string(*state.running_port) : "-") << ' '
                  << (state.fixed_port_failed.load() ? 1 : 0) << std::endl;
      }
    }
    std::_Exit(0);
  }
  std::cerr << "unknown mode " << mode << '\n';
  return 2;
}
