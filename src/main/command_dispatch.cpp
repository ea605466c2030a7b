/*
 * Runs a named front-end call against a table of command specs. A name that is not in the table
 * returns false, so the caller can answer otherwise. An async command runs as a coroutine on
 * ctx.runtime; the other kinds run at once on the calling thread. Any exception from reading the
 * arguments or running the command becomes a reject with the exception's text.
 */
#include "main/command_dispatch.hpp"

#include "main/app_log.hpp"
#include "main/command_spec.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace valdrin {

namespace {

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

const nlohmann::ordered_json& args_of(const CommandCall& call) {
  // A call without args reads as an empty object, so a missing key gives the usual required-key
  // error.
  static const nlohmann::ordered_json kEmpty = nlohmann::ordered_json::object();
  return call.args ? *call.args : kEmpty;
}

}  // namespace

bool dispatch_command(CommandCall call, const CommandContext& ctx, std::span<const CommandSpec> table) {
  const CommandSpec* spec = find_command(table, call.name);
  if (!spec) return false;

  if (const auto* async = std::get_if<AsyncCommand>(&spec->kind)) {
    StateRegistry* states = &ctx.states;
    // Captures pointers into the table and to ctx.states, so both must outlive the coroutine; the
    // call and its responder are moved in.
    ctx.runtime.spawn([spec, async, states, call = std::move(call)]() -> asio::awaitable<void> {
      nlohmann::json result;
      std::string error;
      bool failed = false;
      try {
        ArgReader args(spec->name, args_of(call));
        result = co_await async->run(args, *states);
      } catch (const std::exception& e) {
        failed = true;
        error = e.what();
      }
      // The answer is given outside the try, so an exception thrown by resolve or reject is not
      // caught here.
      if (failed)
        call.responder->reject(error);
      else
        call.responder->resolve(result);
    });
    return true;
  }

  try {
    ArgReader args(spec->name, args_of(call));
    // A deferred command gets the responder and answers when it chooses; text and plain sync
    // commands are answered here with their return value.
    if (const auto* deferred = std::get_if<DeferredCommand>(&spec->kind))
      deferred->run(args, ctx.states, call.responder);
    else if (const auto* text = std::get_if<SyncTextCommand>(&spec->kind))
      call.responder->resolve_text(text->run(args, ctx.states));
    else
      call.responder->resolve(std::get<SyncCommand>(spec->kind).run(args, ctx.states));
  } catch (const std::exception& e) {
    call.responder->reject(e.what());
  }
  return true;
}

// Answers with an error for a name that matches no spec.
void reject_not_found(const CommandCall& call) { call.responder->reject("Command " + call.name + " not found"); }

}  // namespace valdrin
