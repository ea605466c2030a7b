/*
 * Answers a page's pending reply at most once, from any thread. resolve, resolve_text and reject
 * claim the answer with an atomic exchange; answer hands the reply, script context and JSON text
 * to the main loop, which builds the value, returns it to the page and drops the references.
 */
#include "shell/page_responder.hpp"

#include "shell/bridge_message.hpp"

#include <nlohmann/json.hpp>

namespace valdrin::shell {

struct PageResponder::Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string json_text;
};

PageResponder::PageResponder(WebKitScriptMessageReply* reply, JSCContext* context)
    : pending_(new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}}) {}

PageResponder::~PageResponder() {
  // A responder dropped unanswered still settles the page's promise, with an error.
  if (!answered_.load()) answer(reply_error("the command ended without an answer"));
}

void PageResponder::resolve(const nlohmann::json& value) {
  if (!answered_.exchange(true)) answer(reply_ok(value));
}

void PageResponder::resolve_text(JsonText value) {
  if (!answered_.exchange(true)) answer(reply_ok_text(value.text));
}

void PageResponder::reject(const nlohmann::json& error) {
  if (!answered_.exchange(true)) answer(reply_error(error));
}

void PageResponder::answer(std::string json_text) {
  answered_ = true;
  pending_->json_text = std::move(json_text);
  // WebKit objects are touched on the main loop only; from the main thread itself
  // this runs at once.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        // The JSON text is parsed in the page's own script context.
        JSCValue* value = jsc_value_new_from_json(p->context, p->json_text.c_str());
        webkit_script_message_reply_return_value(p->reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->context);
        delete p;
        return G_SOURCE_REMOVE;
      },
      pending_);
  // Pending now belongs to the main-loop callback, which deletes it.
  pending_ = nullptr;
}

}  // namespace valdrin::shell
