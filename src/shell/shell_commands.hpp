#pragma once
// The shell's own commands that pages may call when the permission set allows:
// reading the window's title and visibility, and opening a web, mail or telephone
// address (the link handler of the URL-opening plug-in).
#include "main/command_call.hpp"
#include "main/command_queue.hpp"
#include "shell/bridge_message.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

namespace valdrin::shell {

/// The script the URL-opening plug-in adds to every page: a click on a link with
/// target "_blank" to a web, mail or telephone address goes to its "open" command.
extern const char* const kLinkHandlerScript;

/// Whether "open" may hand this address on: one of the scopes' validators matches, or,
/// without scopes, it is a web, mail or telephone address.
bool open_allowed(const std::string& path, const std::vector<std::string>& scopes);

class ShellCommands {
 public:
  ShellCommands(GtkWindow* window, CommandQueue& queue) : window_(window), queue_(queue) {}

  /// Whether this shell runs the command: the window's title and visibility, "open".
  static bool offers(const ShellCommandName& name);

  /// Runs an allowed command and answers it; "open" answers from the command thread.
  /// False when this shell has no such command.
  bool run(const ShellCommandName& name, const nlohmann::json& args, const std::vector<std::string>& scopes,
           std::shared_ptr<CommandResponder> responder);

 private:
  GtkWindow* window_;
  CommandQueue& queue_;
};

}  // namespace valdrin::shell
