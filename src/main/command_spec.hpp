#pragma once
// The shape of a named command: its handler types and the error it answers with.
#include "main/command_args.hpp"
#include "main/command_call.hpp"
#include "main/runtime.hpp"
#include "main/state_registry.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <variant>

namespace valdrin {

/// A handler's own failure; what() is the error text answered to the caller.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every handler reads its arguments in table order from the ArgReader (injected ones from
// the registry) and throws ArgError or CommandError on failure. The kinds differ in where
// the work runs and how the answer goes out.

/// Runs on the calling thread; its result is the answer.
struct SyncCommand {
  std::function<nlohmann::json(const ArgReader&, StateRegistry&)> run;
};
/// Runs on the calling thread and writes its answer as JSON text itself.
struct SyncTextCommand {
  std::function<JsonText(const ArgReader&, StateRegistry&)> run;
};
/// Runs as a task of the runtime; its result is the answer.
struct AsyncCommand {
  std::function<asio::awaitable<nlohmann::json>(const ArgReader&, StateRegistry&)> run;
};
/// Reads its arguments on the calling thread, hands the work on in call order and answers
/// through the responder when it is done; throws only before that.
struct DeferredCommand {
  std::function<void(const ArgReader&, StateRegistry&, std::shared_ptr<CommandResponder> responder)> run;
};

using CommandKind = std::variant<SyncCommand, SyncTextCommand, AsyncCommand, DeferredCommand>;

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
};

}  // namespace valdrin
