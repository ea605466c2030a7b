#include "app/window_process.hpp"

#include "main/app_log.hpp"
#include "main/channel_end.hpp"
#include "main/command_channel.hpp"
#include "main/command_forwarder.hpp"
#include "main/shared.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace valdrin {

namespace {

std::string take_variable(const char* name) {
  const char* value = std::getenv(name);
  std::string text = value ? value : "";
  // Not handed on to WebKit's processes, nor to what the desktop opens.
  ::unsetenv(name);
  return text;
}

/// The channel's descriptor named by the variable, when it is one this process holds.
int channel_fd(const std::string& text) {
  char* end = nullptr;
  const long fd = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || fd < 3 || fd > 1 << 20 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
  return static_cast<int>(fd);
}

}  // namespace

bool is_window_process() { return std::getenv(kWindowChannelVariable) != nullptr; }

int run_window_process(const EventLoop& window) {
  const int fd = channel_fd(take_variable(kWindowChannelVariable));
  const std::string logs = take_variable(kWindowLogsVariable);
  const pid_t program = ::getppid();
  if (fd < 0 || logs.empty()) {
    std::cerr << "error while running the application: the window was started without the program" << std::endl;
    return kFatalExit;
  }
  // Started as /proc/self/exe: named like the program.
  ::prctl(PR_SET_NAME, executable_path().filename().string().substr(0, 15).c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  std::shared_ptr<ChannelEnd> channel;
  CommandForwarder forwarder([&channel](std::string frame) { channel->send(std::move(frame)); });
  channel = ChannelEnd::open(
      fd,
      [&forwarder](std::string payload) {
        if (auto error = forwarder.answer(payload)) app_log::main().warn("command channel: {}", *error);
      },
      [](const std::string& why) {
        // The core has ended (its death signal may not have come yet): nothing to show.
        app_log::main().info("the program has gone ({}): the window ends", why);
        std::fflush(nullptr);
        std::_Exit(0);
      });

  std::string failure;
  try {
    ShellLaunch launch{logs, AppHandle::for_executable(executable_path()), build_context_on_thread(), std::nullopt,
                       [&forwarder](CommandCall call) { return forwarder.forward(std::move(call)); }};
    launch.program_pid = program;
    window(launch);
    return 0;
  } catch (const FatalError& e) {
    failure = e.what();
  } catch (const std::exception& e) {
    failure = std::string("error while running the application: ") + e.what();
  }
  // The core says it, once, as the program's own fatal error when this was its first window.
  channel->send(encode_failure(failure));
  if (!channel->flush(std::chrono::seconds(5))) std::cerr << failure << std::endl;
  return kFatalExit;
}

}  // namespace valdrin
