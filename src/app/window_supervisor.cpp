/*
 * Runs the core's side of a window that lives in another process. Each start makes a socket pair,
 * starts this executable again with one end and the log folder in its environment, and watches the
 * child. Frames from the window are parsed into requests, queued on the command thread in arrival
 * order, and answered over the channel they came on. When the child ends, status 0 quits the main
 * loop and status 101 counts as a failed start. Any other end starts the window again after a
 * paced pause.
 */
#include "app/window_supervisor.hpp"

#include "app/window_process.hpp"
#include "main/app_log.hpp"
#include "main/channel_end.hpp"
#include "main/channel_responder.hpp"
#include "main/command_channel.hpp"
#include "main/command_queue.hpp"
#include "main/reload_pacing.hpp"
#include "platform/child_process.hpp"

#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace valdrin {

namespace {

// A signal death reads "killed by signal 9 (SIGKILL)"; a normal exit reads, for example, "exit
// status 3".
std::string describe_end(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = sigabbrev_np(sig);
    return "killed by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// GLib callbacks get this object as their user data, so it must outlive every source it registers.
class WindowSupervisor {
 public:
  explicit WindowSupervisor(ShellLaunch& launch) : launch_(launch), loop_(g_main_loop_new(nullptr, FALSE)) {}
  // Removes the pending restart timeout and the child watch before anything else, because both
  // would call back into this object.
  ~WindowSupervisor() {
    if (restart_) g_source_remove(restart_);
    if (window_.watch) g_source_remove(window_.watch);
    if (window_.channel) window_.channel->close();
    g_main_loop_unref(loop_);
  }
  WindowSupervisor(const WindowSupervisor&) = delete;
  WindowSupervisor& operator=(const WindowSupervisor&) = delete;

  // A failed first start sets fatal_ before the loop ever runs, so the loop is skipped and the
  // message is thrown at once.
  void run() {
    start();
    if (!fatal_) g_main_loop_run(loop_);
    if (fatal_) throw FatalError(*fatal_);
  }

 private:
  struct Window {
    pid_t pid = 0;
    std::shared_ptr<ChannelEnd> channel;
    // GLib source id of the child watch; it is 0 once the watch has fired or when none is set.
    guint watch = 0;
    std::string failure;  // what the process said when it could not start
  };

  // Counts every start, restarts included, so could_not_start treats only the run's very first
  // window as fatal. The pacing is told of each start.
  void start() {
    ++starts_;
    pacing_.reloaded(ReloadPacing::Clock::now());
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      could_not_start(std::string("no command channel: ") + std::strerror(errno));
      return;
    }
    // The core closes its copy of fds[1] whether or not the child started, so only the child keeps
    // that end of the socket.
    const auto started = platform::start_child(
        "/proc/self/exe", launch_.app.executable.filename().string(),
        {std::string(kWindowChannelVariable) + "=" + std::to_string(fds[1]),
         std::string(kWindowLogsVariable) + "=" + launch_.logs_dir.string()},
        fds[1], SIGTERM);
    ::close(fds[1]);
    if (const auto* error = std::get_if<std::string>(&started)) {
      ::close(fds[0]);
      could_not_start(*error);
      return;
    }
    // Resetting the struct drops the previous process's failure text and handles before the new
    // ones are set.
    window_ = Window{};
    window_.pid = std::get<pid_t>(started);
    window_.channel = ChannelEnd::open(
        fds[0], [this](std::string payload) { on_frame(std::move(payload)); },
        // The process ends (or has ended): its end is told by the child watch.
        nullptr);
    // ended receives the raw wait status from the child watch.
    window_.watch = g_child_watch_add(
        window_.pid, [](GPid, gint status, gpointer self) { static_cast<WindowSupervisor*>(self)->ended(status); },
        this);
    app_log::main().info("the window's process {} started", window_.pid);
  }

  // A failure frame is only stored here; it is reported when the process exits with status 101.
  void on_frame(std::string payload) {
    auto message = parse_window_message(payload);
    if (auto* failure = std::get_if<ChannelFailure>(&message)) {
      window_.failure = std::move(failure->message);
      return;
    }
    if (auto* error = std::get_if<std::string>(&message)) {
      app_log::main().warn("command channel: {}", *error);
      return;
    }
    auto& request = std::get<ChannelRequest>(message);
    // Answers go to this window process only: one started later has calls of its own.
    std::weak_ptr<ChannelEnd> channel = window_.channel;
    // If that channel has been dropped by the time the command answers, the answer frame is
    // dropped too.
    auto responder = std::make_shared<ChannelResponder>(request.id, [channel](std::string frame) {
      if (auto c = channel.lock()) c->send(std::move(frame));
    });
    CommandCall call{std::move(request.cmd), std::move(request.args), responder, std::move(request.window)};
    // Runs on the command thread, not on the main loop. A command the handler does not claim is
    // answered as not handled.
    commands_.post([this, call = std::move(call), responder] {
      if (!launch_.invoke(call)) responder->not_handled();
    });
  }

  void ended(int status) {
    window_.watch = 0;
    // Its last frames (why it could not start) may still wait in the socket.
    window_.channel->drain();
    window_.channel->close();
    window_.channel.reset();
    // Status 0 means a closed window and ends the loop. Status 101 is the process's own start
    // failure, reported with its sent message when one arrived. Any other exit, or a signal, is
    // restarted.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      app_log::main().info("the window was closed");
      g_main_loop_quit(loop_);
      return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kFatalExit) {
      could_not_start(window_.failure.empty() ? "error while running the application: the window's process "
                                                "ended with status 101"
                                              : window_.failure);
      return;
    }
    restart("the window's process ended (" + describe_end(status) + ")");
  }

  // A failed start after the first goes through restart with its pauses, instead of ending the
  // program.
  void could_not_start(const std::string& why) {
    if (starts_ == 1) {
      // The run's first window: as when the window could not open in this process.
      app_log::main().error("the window could not start: {}", why);
      fatal_ = why;
      g_main_loop_quit(loop_);
      return;
    }
    restart("the window could not start (" + why + ")");
  }

  void restart(const std::string& what) {
    // With a zero pause the window starts again within this call. Otherwise a one-shot GLib
    // timeout does it later, and the pause's count is passed as the timeout's milliseconds.
    const auto next = pacing_.after_end(ReloadPacing::Clock::now());
    if (next.pause.count() == 0) {
      app_log::main().error("{}; starting it again", what);
      start();
      return;
    }
    app_log::main().error("{}; starting it again in {} s (try {})", what,
                          std::chrono::duration_cast<std::chrono::seconds>(next.pause).count(), next.number);
    restart_ = g_timeout_add(
        static_cast<guint>(next.pause.count()),
        [](gpointer self) -> gboolean {
          auto* s = static_cast<WindowSupervisor*>(self);
          // Cleared before start so the destructor never removes a source that has already
          // finished.
          s->restart_ = 0;
          s->start();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  ShellLaunch& launch_;
  GMainLoop* loop_;
  // The core's command thread: the window's calls run here, in the order they came.
  CommandQueue commands_;
  ReloadPacing pacing_;
  unsigned starts_ = 0;
  Window window_;
  // Id of the pending restart timeout; 0 when none is pending.
  guint restart_ = 0;
  // Set only by a first-window failure; run throws it after the loop returns.
  std::optional<std::string> fatal_;
};

}  // namespace

// Logging is installed before the first window starts, so the start and restart lines reach the
// log file.
void run_window_apart(ShellLaunch& launch) {
  try {
    app_log::install(launch.logs_dir);
  } catch (const std::exception& e) {
    throw FatalError(std::string("error while running the application: the logging plug-in failed to initialise: ") +
                     e.what());
  }
  WindowSupervisor(launch).run();
}

}  // namespace valdrin
