#pragma once
// The program's side of a device link for tests: hub, Shared, SerialState and the
// command dispatcher, with calls that wait for their answer.
#include "device/serial_state.hpp"
#include "app/command_table.hpp"
#include "main/hub.hpp"
#include "main/shared.hpp"
#include "main/state_registry.hpp"
#include "support/call_command.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace valdrin::test {

class DeviceLink {
 public:
  DeviceLink()
      : hub(std::make_shared<WsHub>()),
        shared(std::make_shared<SharedState>(Shared::make_for(dir_ / "app"))),
        state(std::make_shared<SerialState>()) {
    states.manage(hub);
    states.manage(shared);
    states.manage(state);
  }
  ~DeviceLink() { call("stop_connector"); }

  CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto fut = start(name, std::move(args));
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      throw std::runtime_error("no answer from " + name);
    return fut.get();
  }

  /// Dispatches the call as the shell's command thread does and returns as soon as the
  /// dispatcher lets go of this thread; the answer comes later.
  std::future<CommandAnswer> start(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return start_command(CommandContext{states, task_runtime()}, name, args);
  }

  bool running() {
    std::lock_guard lock(shared->mutex);
    return shared->data.running;
  }

  /// Waits until the reader task of the current run has ended (after a stop).
  std::optional<TaskHandle> reader_task() {
    std::lock_guard lock(shared->mutex);
    return shared->data.reader_task;
  }

  // First, so that it is made before and removed after everything that writes into it.
 private:
  TempDir dir_{"valdrin-device-link"};

 public:
  std::shared_ptr<WsHub> hub;
  SharedRef shared;
  std::shared_ptr<SerialState> state;
  StateRegistry states;
};

/// Waits until the task has finished, up to the timeout.
inline bool wait_finished(const TaskHandle& task, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!task.finished()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace valdrin::test
