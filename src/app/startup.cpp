#include "app/startup.hpp"

#include "app/command_table.hpp"
#include "main/app_log.hpp"
#include "main/event_recorder.hpp"
#include "main/hub.hpp"
#include "main/log_folder.hpp"
#include "main/runtime.hpp"
#include "main/shared.hpp"
#include "main/trigger_listener.hpp"
#include "device/serial_state.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/port_marks.hpp"
#include "serve/serve_state.hpp"
#include "ws/ws_server.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <iostream>
#include <optional>

namespace valdrin {

AppContext build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  struct Job {
    std::optional<AppContext> result;
    std::string error;
  } job;
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->result = run_context_thread();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw FatalError(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result) throw FatalError("error while creating the application's built-in context: " + job.error);
  return std::move(*job.result);
}

void run_app(const EventLoop& loop) {
  // Every client holds a descriptor: take all the system allows before any is opened.
  platform::raise_descriptor_limit();
  // A port's exclusive mark must not outlive the program, whichever way it ends. SIGUSR1
  // is the web engine's: it stops its own threads with it, and warns when it finds a
  // handler there before it. Once it holds it, a stray SIGUSR1 faults in its handler,
  // and its fault handler passes the fault on to ours.
  platform::clear_port_marks_on_ending_signals({SIGUSR1});
  // The log folder: beside the executable, or the user's state folder where that cannot
  // be written. The file's first line of the run says which; the passage log goes there too.
  const auto exe = executable_path();
  if (exe.empty()) throw FatalError("cannot read the executable's path: " + std::string(std::strerror(errno)));
  const auto logs = choose_log_folder(exe.parent_path());
  app_log::log_or_keep("valdrin", spdlog::level::info, logs.describe());

  // The hub; no receiver yet, so what is published now is dropped.
  auto hub = std::make_shared<WsHub>(WsHub::kCapacity);
  // The shared state.
  auto shared = std::make_shared<SharedState>(Shared::in_log_folder(logs.path));
  // The long-lived tasks, detached, in this order.
  Runtime* rt = nullptr;
  try {
    rt = &task_runtime();
  } catch (const std::system_error& e) {
    throw FatalError(std::string("Failed building the Runtime: ") + e.what());
  }
  rt->spawn([hub] { return ws::run_ws_server(hub); });
  rt->spawn([hub, shared] { return run_trigger_listener(hub, shared); });
  rt->spawn([hub, shared] { return run_event_recorder(hub, shared); });

  // Managed states, then the command handler.
  auto states = std::make_shared<StateRegistry>();
  states->manage(hub);
  states->manage(shared);
  states->manage(std::make_shared<SerialState>());
  states->manage(std::make_shared<ServeState>());

  // The built-in configuration.
  ShellLaunch launch{logs.path, AppHandle::for_executable(exe), build_context_on_thread(),
                     CommandContext{*states, task_runtime()}, nullptr};
  launch.invoke = [commands = *launch.commands](CommandCall call) { return dispatch_command(std::move(call), commands); };
  states->manage(std::make_shared<AppHandle>(launch.app));

  // The event loop on this thread.
  loop(launch);
}

void run_headless_loop(ShellLaunch& launch) {
  try {
    app_log::install(launch.logs_dir);
  } catch (const std::exception& e) {
    throw FatalError(std::string("error while running the application: logging failed to initialise: ") + e.what());
  }
  GMainLoop* main_loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer p) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(p));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, main_loop);
  g_unix_signal_add(SIGTERM, quit, main_loop);
  app_log::main().info("Valdrin started without a window");
  g_main_loop_run(main_loop);
  g_main_loop_unref(main_loop);
}

int app_main(const EventLoop& loop) {
  int status = 0;
  try {
    run_app(loop);
  } catch (const FatalError& e) {
    std::cerr << e.what() << std::endl;
    status = kFatalExit;
  } catch (const std::exception& e) {
    std::cerr << "error while running the application: " << e.what() << std::endl;
    status = kFatalExit;
  }
  // The window is closed (or the loop failed) while a connector or a panel write may
  // still hold its port: the process ends without closing them, so clear their marks.
  platform::clear_port_marks();
  return status;
}

}  // namespace valdrin
