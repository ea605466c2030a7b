/*
 * Implements the shell's own commands and the address check behind "open". run answers the window
 * queries at once on the calling thread. It hands an allowed "open" to the command queue, whose
 * task answers through the shared responder. offers and run name the same three commands, so every
 * call that offers accepts is handled by run.
 */
#include "shell/shell_commands.hpp"

#include "main/app_log.hpp"
#include "platform/opener.hpp"

#include <nlohmann/json.hpp>

#include <regex>

namespace valdrin::shell {

// Only left clicks that no handler has already prevented, on _blank links to http, https, mailto
// or tel addresses, are taken; every other click keeps the browser's default.
const char* const kLinkHandlerScript = R"JS((function () {
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || link.target !== '_blank' || !/^(https?:|mailto:|tel:)/i.test(link.href)) return;
    event.preventDefault();
    window.webkit.messageHandlers.valdrin.postMessage({cmd: 'plugin:shell|open', args: {path: link.href}});
  });
})();)JS";

bool open_allowed(const std::string& path, const std::vector<std::string>& scopes) {
  try {
    if (scopes.empty()) {
      // Without scopes, the scheme must be followed by at least one word character and then one
      // more character, so "mailto:a" fails and "mailto:ab" passes.
      static const std::regex kDefault(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
      return std::regex_search(path, kDefault);
    }
    for (const auto& text : scopes) {
      // Parsed without exceptions: a scope that is not JSON comes back discarded, is not an
      // object, and is skipped.
      const auto scope = nlohmann::json::parse(text, nullptr, false);
      if (!scope.is_object() || scope.value("cmd", "") != "open" || !scope.contains("args")) continue;
      for (const auto& arg : scope["args"])
        if (arg.is_object() && arg.contains("validator") && arg["validator"].is_string() &&
            std::regex_search(path, std::regex(arg["validator"].get<std::string>())))
          return true;
    }
  } catch (const std::regex_error&) {
  }
  return false;
}

bool ShellCommands::offers(const ShellCommandName& name) {
  return (name.family == "window" && (name.command == "title" || name.command == "is_visible")) ||
         (name.family == "shell" && name.command == "open");
}

bool ShellCommands::run(const ShellCommandName& name, const nlohmann::json& args,
                        const std::vector<std::string>& scopes, std::shared_ptr<CommandResponder> responder) {
  if (name.family == "window" && name.command == "title") {
    const char* title = gtk_window_get_title(window_);
    responder->resolve(title ? title : "");
    return true;
  }
  if (name.family == "window" && name.command == "is_visible") {
    responder->resolve(static_cast<bool>(gtk_widget_is_visible(GTK_WIDGET(window_))));
    return true;
  }
  if (name.family == "shell" && name.command == "open") {
    const auto path = args.find("path");
    if (path == args.end() || !path->is_string()) {
      responder->reject("invalid args `path` for command `open`: expected a string");
      return true;
    }
    const std::string target = path->get<std::string>();
    if (!open_allowed(target, scopes)) {
      responder->reject("shell.open: " + target + " is not an address the shell may open");
      return true;
    }
    // xdg-open can take a while: never on the main loop.
    queue_.post([target, responder] {
      if (auto error = platform::open_with_default_handler(target)) {
        app_log::get("valdrin::shell")->error("open {}: {}", target, *error);
        responder->reject(*error);
      } else {
        responder->resolve(nullptr);
      }
    });
    return true;
  }
  return false;
}

}  // namespace valdrin::shell
