#pragma once
// The window process's command handler: each call of a page goes over the command
// channel to the program's core, which runs it; the core's answer, when it comes back,
// answers the call.
#include "main/command_call.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace valdrin {

class CommandForwarder {
 public:
  /// Hands a whole frame to the channel; from any thread.
  using Send = std::function<void(std::string frame)>;

  explicit CommandForwarder(Send send) : send_(std::move(send)) {}

  /// The CommandHandler of the window: sends the call and keeps it until its answer
  /// comes. True: whether the core has such a command is answered on the call.
  bool forward(CommandCall call);

  /// A reply's payload from the core: answers the call it names, with the value or the
  /// error as the core wrote it, or "Command <name> not found". The error text when
  /// the payload is no reply, or names no waiting call.
  std::optional<std::string> answer(std::string_view payload);

  /// Calls still waiting for their answer.
  std::size_t waiting() const;

 private:
  Send send_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, CommandCall> waiting_;
};

}  // namespace valdrin
