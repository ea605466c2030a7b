#pragma once
// What pages post to the "valdrin" message handler, and the answers they get back:
// {cmd, args} in; {ok: true, value} or {ok: false, error} out.
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace valdrin::shell {

struct BridgeRequest {
  std::string cmd;
  std::shared_ptr<const nlohmann::ordered_json> args;  // an object, keys as sent; {} when the page sent none
};

/// Reads a posted message from its JSON text; the error text when it is no request.
std::variant<BridgeRequest, std::string> parse_bridge_message(std::string_view json_text);

std::string reply_ok(const nlohmann::json& value);
/// The same reply around a value already written as JSON text, which goes in unchanged.
std::string reply_ok_text(std::string_view value_json);
std::string reply_error(const nlohmann::json& error);

/// A command of the shell itself: "plugin:<family>|<command>".
struct ShellCommandName {
  std::string family, command;
};
std::optional<ShellCommandName> parse_shell_command(std::string_view cmd);

}  // namespace valdrin::shell
