// The operator window on a fixture asset table, for the real-window test. Prints every
// hub text on its own line on stdout, so that the test sees what the page published.
//   harness_window --logs <folder> --url <address of the window, e.g. index.html?x=1>
#include "config/app_context.hpp"
#include "device/serial_state.hpp"
#include "main/hub.hpp"
#include "main/runtime.hpp"
#include "main/shared.hpp"
#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "serve/serve_state.hpp"
#include "shell/shell.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <variant>

namespace valdrin::test {
AssetTable window_fixture_asset_table();
}

int main(int argc, char** argv) {
  using namespace valdrin;
  std::string logs, url = "index.html";
  // Arguments are read in key and value pairs, so an unknown key is skipped with its value and a
  // last key without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--logs") logs = argv[i + 1];
    if (key == "--url") url = argv[i + 1];
  }
  // Without a logs folder the harness prints its usage and exits with 2 before building anything.
  if (logs.empty()) {
    std::cerr << "usage: harness_window --logs <folder> [--url <address>]\n";
    return 2;
  }
  try {
    auto hub = std::make_shared<WsHub>();
    auto states = std::make_shared<StateRegistry>();
    states->manage(hub);
    states->manage(std::make_shared<SharedState>(Shared::make()));
    states->manage(std::make_shared<SerialState>());
    states->manage(std::make_shared<ServeState>());

    // Subscribed before the window runs, so texts the page publishes from its first load reach
    // this receiver.
    auto receiver = std::make_shared<HubReceiver>(hub->subscribe());
    task_runtime().spawn([receiver]() -> asio::awaitable<void> {
      while (true) {
        auto r = co_await receiver->receive();
        if (auto* text = std::get_if<HubText>(&r)) {
          // Each text is flushed with its newline at once, so the test reading stdout gets every
          // line as it is published.
          std::fwrite((*text)->data(), 1, (*text)->size(), stdout);
          std::fputc('\n', stdout);
          std::fflush(stdout);
        } else if (std::holds_alternative<HubClosed>(r)) {
          co_return;
        }
      }
    });

    const auto exe = executable_path();
    ShellLaunch launch{logs, AppHandle::for_executable(exe), build_app_context(),
                       CommandContext{*states, task_runtime()}, nullptr};
    launch.invoke = [commands = *launch.commands](CommandCall call) { return dispatch_command(std::move(call), commands); };
    launch.context.assets = test::window_fixture_asset_table();
    // at(0) throws when the context has no window, which the catch below turns into kFatalExit.
    launch.context.windows.at(0).url = url;
    states->manage(std::make_shared<AppHandle>(launch.app));
    shell::run_window(launch);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return kFatalExit;
  }
  return 0;
}
