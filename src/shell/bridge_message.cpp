/*
 * Turns a page's posted JSON into a command request, builds the JSON text of the answers, and
 * recognises shell commands by their "plugin:" prefix.
 */
#include "shell/bridge_message.hpp"

#include "main/json_write.hpp"

namespace valdrin::shell {

namespace {

// ordered_json keeps "ok" first: reply(false, "x") gives {"ok":false,"error":"x"}.
std::string reply(bool ok, const nlohmann::json& payload) {
  nlohmann::ordered_json r;
  r["ok"] = ok;
  r[ok ? "value" : "error"] = payload;
  return to_json_text(r);
}

}  // namespace

std::variant<BridgeRequest, std::string> parse_bridge_message(std::string_view json_text) {
  // Parsed without exceptions: malformed text yields a discarded value, which is no object and so
  // gets the same error text.
  const auto message = nlohmann::ordered_json::parse(json_text, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return std::string("invalid command message: expected an object {cmd: string, args: object}");
  BridgeRequest request;
  request.cmd = message["cmd"].get<std::string>();
  const auto args = message.find("args");
  // A missing or null args becomes an empty object, so handlers always receive an object.
  if (args == message.end() || args->is_null())
    request.args = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::object());
  else if (args->is_object())
    request.args = std::make_shared<const nlohmann::ordered_json>(*args);
  else
    return "invalid arguments for command " + request.cmd + ": expected an object";
  return request;
}

std::string reply_ok(const nlohmann::json& value) { return reply(true, value); }
std::string reply_ok_text(std::string_view value_json) {
  // Joined by hand so an already serialised value is not parsed again; value_json must itself be
  // valid JSON.
  constexpr std::string_view kHead = R"({"ok":true,"value":)";
  std::string r;
  r.reserve(kHead.size() + value_json.size() + 1);
  r.append(kHead).append(value_json).push_back('}');
  return r;
}

std::string reply_error(const nlohmann::json& error) { return reply(false, error); }

std::optional<ShellCommandName> parse_shell_command(std::string_view cmd) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!cmd.starts_with(kPrefix)) return std::nullopt;
  cmd.remove_prefix(kPrefix.size());
  const auto bar = cmd.find('|');
  // Splits at the first bar and needs both parts non-empty: "plugin:a|b" gives {a, b};
  // "plugin:|b", "plugin:a|" and "plugin:ab" give nothing.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == cmd.size()) return std::nullopt;
  return ShellCommandName{std::string(cmd.substr(0, bar)), std::string(cmd.substr(bar + 1))};
}

}  // namespace valdrin::shell
