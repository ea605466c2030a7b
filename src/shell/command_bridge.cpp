/*
 * Receives each message a page posts to the "valdrin" handler, parses it and decides where it
 * runs. Every message gets a PageResponder holding WebKit's reply. Shell commands go through
 * judge_shell_call and run through ShellCommands; any other command is accepted only from a page
 * of the asset scheme and is posted to the command queue, where the installed handler runs it and
 * a name it does not take gets reject_not_found.
 */
#include "shell/command_bridge.hpp"

#include "main/command_dispatch.hpp"
#include "shell/bridge_message.hpp"
#include "shell/page_responder.hpp"
#include "shell/shell_call_gate.hpp"

#include <nlohmann/json.hpp>

namespace valdrin::shell {

namespace {

// A page the window navigated to elsewhere (a plain link, say) is no page of ours.
ExecutionContext context_of(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const std::string prefix = std::string(kAssetScheme) + "://";
  return uri && std::string_view(uri).starts_with(prefix) ? ExecutionContext::local : ExecutionContext::remote;
}

}  // namespace

CommandBridge::CommandBridge(CommandHandler invoke, const PermissionSet& permissions,
                             std::string window_label, GtkWindow* window)
    : invoke_(std::move(invoke)),
      permissions_(permissions),
      window_label_(std::move(window_label)),
      shell_commands_(window, queue_) {}

void CommandBridge::attach(WebKitUserContentManager* manager, WebKitWebView* view) {
  view_ = view;
  // The "::valdrin" detail limits the signal to messages for the handler name registered just
  // after.
  g_signal_connect(manager, "script-message-with-reply-received::valdrin", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "valdrin", nullptr);
  WebKitUserScript* links = webkit_user_script_new(kLinkHandlerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, links);
  webkit_user_script_unref(links);
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  static_cast<CommandBridge*>(self)->handle(value, reply);
  // TRUE tells WebKit the message is handled, so the reply can be answered later through the
  // responder.
  return TRUE;
}

void CommandBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The responder is shared: whichever holder drops it last answers with an error if nobody
  // resolved or rejected it.
  auto responder = std::make_shared<PageResponder>(reply, jsc_value_get_context(value));
  char* json = jsc_value_to_json(value, 0);
  auto parsed = parse_bridge_message(json ? json : "");
  g_free(json);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    responder->reject(*error);
    return;
  }
  auto& request = std::get<BridgeRequest>(parsed);
  const ExecutionContext context = context_of(view_);

  if (auto shell_command = parse_shell_command(request.cmd)) {
    auto verdict = judge_shell_call(permissions_, request.cmd, *shell_command, context, window_label_,
                                    ShellCommands::offers(*shell_command));
    if (verdict.kind == ShellCallVerdict::Kind::run)
      shell_commands_.run(*shell_command, nlohmann::json(*request.args), verdict.scopes, responder);
    else
      responder->reject(verdict.error);
    return;
  }

  if (context != ExecutionContext::local) {
    responder->reject("Command " + request.cmd + " not allowed from a page outside the application");
    return;
  }
  CommandCall call{std::move(request.cmd), std::move(request.args), std::move(responder), window_label_};
  // The lambda owns the call, and with it the responder, until the queue runs it on the command
  // thread.
  queue_.post([this, call = std::move(call)] {
    if (!invoke_(call)) reject_not_found(call);
  });
}

}  // namespace valdrin::shell
