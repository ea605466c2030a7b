#pragma once
// serve_start: makes sure the web server runs and returns its port. The first start
// of a run binds 0.0.0.0:8080; once that has failed, every start binds 127.0.0.1 on
// a port the system chooses.
#include "main/command_spec.hpp"
#include "serve/http_server.hpp"
#include "serve/serve_state.hpp"

#include <functional>

namespace valdrin::serve {

inline constexpr const char* kFallbackHost = "127.0.0.1";

/// Where the first start of a run binds: all IPv4 interfaces, port 8080.
struct FixedAddress {
  std::string host = "0.0.0.0";
  std::uint16_t port = 8080;
};

using FindStaticDir = std::function<std::variant<std::filesystem::path, std::string>()>;

/// The stored port while it answers; else a new server on the folder that
/// find_static_dir gives. The program always uses the default FixedAddress; tests
/// pass a loopback address on a free port.
StartResult serve_start(ServeState& state, const FindStaticDir& find_static_dir, const FixedAddress& fixed = {},
                        const HttpServerOptions& options = {});

/// The command: the port as a JSON number, or the error text.
asio::awaitable<nlohmann::json> serve_start_command(const ArgReader& args, StateRegistry& states);

}  // namespace valdrin::serve
