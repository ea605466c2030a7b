#pragma once
// A CommandResponder that answers a page's postMessage promise. It may be answered
// from any thread: the reply itself is handed to the page on the GTK main loop.
#include "main/command_call.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

namespace valdrin::shell {

class PageResponder final : public CommandResponder {
 public:
  /// Takes its own references to the reply and to the page's script context.
  PageResponder(WebKitScriptMessageReply* reply, JSCContext* context);
  /// Answers with an error when nobody did.
  ~PageResponder() override;

  void resolve(const nlohmann::json& value) override;
  void resolve_text(JsonText value) override;
  void reject(const nlohmann::json& error) override;

 private:
  struct Pending;
  void answer(std::string json_text);

  Pending* pending_;
  std::atomic<bool> answered_{false};
};

}  // namespace valdrin::shell
