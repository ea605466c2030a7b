#pragma once
// Calls a command through the dispatcher, as the shell does, and waits for its answer.
#include "app/command_table.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <string>

namespace valdrin::testing {

struct CommandAnswer {
  bool ok = false;
  nlohmann::json value;  // the result, or the error when !ok
};

inline CommandAnswer call_command(const CommandContext& ctx, const std::string& name,
                                  const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
  struct Responder : CommandResponder {
    std::promise<CommandAnswer> answer;
    void resolve(const nlohmann::json& v) override { answer.set_value({true, v}); }
    void reject(const nlohmann::json& e) override { answer.set_value({false, e}); }
  };
  auto responder = std::make_shared<Responder>();
  auto future = responder->answer.get_future();
  if (!dispatch_command(CommandCall{name, std::make_shared<const nlohmann::ordered_json>(args), responder}, ctx))
    return {false, "Command " + name + " not found"};
  return future.get();
}

}  // namespace valdrin::testing
