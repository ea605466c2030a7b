#pragma once
// Stands in for the page that called a front-end command: keeps the command's answer,
// or hands it on as soon as it comes.
#include "main/command_call.hpp"
#include "main/json_write.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>

namespace valdrin::test {

struct CommandAnswer {
  bool ok = false;
  nlohmann::json value;  // the result, or the error when !ok
  // The result as the command wrote it, when it answered with text; `value` then holds
  // it parsed only where the responder was asked to parse it.
  std::optional<std::string> text;

  std::string error() const { return ok ? std::string() : value.get<std::string>(); }
};

/// The answer as the window's bridge hands it to the page: {"ok":true,"value":…} (a
/// text answer goes in unchanged) or {"ok":false,"error":…}.
inline std::string reply_text(const CommandAnswer& answer) {
  if (answer.ok && answer.text) return R"({"ok":true,"value":)" + *answer.text + '}';
  nlohmann::ordered_json reply;
  reply["ok"] = answer.ok;
  reply[answer.ok ? "value" : "error"] = answer.value;
  return to_json_text(reply);
}

/// Keeps the first answer (later ones are only counted, so a test sees a command that
/// answers twice). A responder dropped unanswered answers "the command ended without an
/// answer", as the page would otherwise wait for ever.
class RecordingResponder final : public CommandResponder {
 public:
  using Sink = std::function<void(const CommandAnswer&)>;

  /// The answer waits in future(); a text answer is parsed into `value` as well.
  RecordingResponder() = default;
  /// Each first answer goes to `on_answer` as it comes, on the answering thread; a text
  /// answer is kept as text only, as the bridge hands it on.
  explicit RecordingResponder(Sink on_answer) : sink_(std::move(on_answer)) {}
  ~RecordingResponder() override {
    if (answers_ == 0) reject("the command ended without an answer");
  }

  void resolve(const nlohmann::json& value) override { answer({true, value, std::nullopt}); }
  void resolve_text(JsonText value) override {
    CommandAnswer a{true, nullptr, std::move(value.text)};
    if (!sink_) a.value = nlohmann::json::parse(*a.text);
    answer(std::move(a));
  }
  void reject(const nlohmann::json& error) override { answer({false, error, std::nullopt}); }

  /// Ready once the command has answered; taken once.
  std::future<CommandAnswer> future() { return promise_.get_future(); }
  int answers() const { return answers_; }

 private:
  void answer(CommandAnswer a) {
    if (answers_++ != 0) return;
    if (sink_) sink_(a);
    promise_.set_value(std::move(a));
  }

  Sink sink_;
  std::promise<CommandAnswer> promise_;
  std::atomic<int> answers_{0};
};

}  // namespace valdrin::test
