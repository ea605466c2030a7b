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

namespace valdrin {

/// A handler's own failure; what() is the error text answered to the caller.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads its arguments in table order from the ArgReader (injected ones from the
/// registry) and returns the result; throws ArgError or CommandError.
using SyncCommand = std::function<nlohmann::json(const ArgReader&, StateRegistry&)>;
using SyncTextCommand = std::function<JsonText(const ArgReader&, StateRegistry&)>;
using AsyncCommand = std::function<asio::awaitable<nlohmann::json>(const ArgReader&, StateRegistry&)>;

/// Reads its arguments on the calling thread, hands the work on in call order and answers
/// through the responder when it is done; throws ArgError (or CommandError) only before that.
using DeferredCommand =
    std::function<void(const ArgReader&, StateRegistry&, std::shared_ptr<CommandResponder> responder)>;

struct CommandSpec {
  std::string_view name;
  SyncCommand sync = nullptr;           // set for commands that run on the calling thread
  AsyncCommand async = nullptr;         // set for commands that run as a task
  DeferredCommand deferred = nullptr;   // set for commands that run elsewhere in call order
  SyncTextCommand sync_text = nullptr;  // instead of sync: a result the command writes as JSON text itself
};

}  // namespace valdrin
