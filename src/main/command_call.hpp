#pragma once
// One call of a named command from the front end, as the shell delivers it.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>

namespace valdrin {

/// A result that its command has already written as JSON text with the program's
/// writer: a large answer need not be parsed into a value only to be written out again.
struct JsonText {
  std::string text;
};

/// Answers a call exactly once.
class CommandResponder {
 public:
  virtual ~CommandResponder() = default;
  virtual void resolve(const nlohmann::json& value) = 0;
  /// A responder that answers with text hands it on as it stands; by default it is
  /// parsed and answered as a value.
  virtual void resolve_text(JsonText value);
  virtual void reject(const nlohmann::json& error) = 0;
};

struct CommandCall {
  std::string name;
  // The arguments object, its keys in the order the page wrote them: readers report the
  // first bad member they meet.
  std::shared_ptr<const nlohmann::ordered_json> args;
  std::shared_ptr<CommandResponder> responder;
  std::string window = "main";
};

/// What the shell calls for every call of a front-end command: true when the call is
/// one of the program's commands and is answered, false to leave it to the shell.
using CommandHandler = std::function<bool(CommandCall)>;

}  // namespace valdrin
