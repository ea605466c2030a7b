#pragma once
// The command bridge: the "valdrin" script message handler with reply. The program's
// commands go to the installed handler on the command thread (the asynchronous ones
// start their task there); the shell's own commands pass the grant check first.
#include "config/permissions.hpp"
#include "main/command_call.hpp"
#include "main/command_queue.hpp"
#include "shell/shell_commands.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace valdrin::shell {

/// The scheme of the pages loaded from the asset table.
constexpr const char* kAssetScheme = "valdrin";

class CommandBridge {
 public:
  CommandBridge(CommandHandler invoke, const PermissionSet& permissions, std::string window_label,
                GtkWindow* window);
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  /// Registers the message handler on the content manager of the web view.
  void attach(WebKitUserContentManager* manager, WebKitWebView* view);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  CommandHandler invoke_;
  const PermissionSet& permissions_;
  std::string window_label_;
  WebKitWebView* view_ = nullptr;
  CommandQueue queue_;
  ShellCommands shell_commands_;
};

}  // namespace valdrin::shell
