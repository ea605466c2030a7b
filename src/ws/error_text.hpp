#pragma once
// The debug rendering of an error in the hub server's diagnostics: its code, the kind
// of error (its category) and its message.
#include <boost/system/error_code.hpp>

#include <string>

namespace spdlog {
class logger;
}

namespace valdrin::ws {

/// Os { code: 98, kind: system, message: "Address already in use" } for an
/// operating-system error; Error { code: .., kind: <category>, message: ".." } else.
std::string error_debug_text(const boost::system::error_code& ec);

/// Where the server's diagnostic lines go ("accept error: ...", "server connection
/// error: ..."): the application log, target "valdrin::ws".
spdlog::logger& server_log();

/// Writes "server connection error: " and the error to the same log. Any client can
/// provoke these at will: a few a second of each kind of error, then a count.
void log_connection_error(const boost::system::error_code& ec);

}  // namespace valdrin::ws
