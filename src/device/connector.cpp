#include "device/connector.hpp"

#include "device/port_label.hpp"
#include "device/serial_reader.hpp"
#include "main/app_log.hpp"
#include "main/command_spec.hpp"
#include "main/running_time_ticker.hpp"
#include "main/unicode_text.hpp"

#include <mutex>
#include <thread>

namespace valdrin::device {

using platform::SerialError;
using platform::SerialPort;

namespace {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

/// A failed start gives the run up, unless a stop (and perhaps a later start) took it over.
void clear_running(SharedState& shared, const StopFlag& flag) {
  std::lock_guard lock(shared.mutex);
  if (shared.data.stop_flag != flag) return;
  shared.data.running = false;
  shared.data.connector_port.clear();
}

/// Takes the write handle out of SerialState when it is still the one this start put
/// there; a later start's handle stays.
void drop_write_handle(SerialState& state, std::uint64_t id) {
  std::optional<SerialPort> closing;
  if (auto g = state.lock(); g && g.port() && g.port()->id() == id) {
    closing = std::move(g.port());
    g.port().reset();
  }
}

void wait_until_finished(const TaskHandle& task, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!task.finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

void stop_connector_tasks(Shared& shared) {
  if (shared.stop_flag) shared.stop_flag->store(true, std::memory_order_relaxed);
  if (auto t = std::exchange(shared.ticker_task, std::nullopt)) t->abort();
  if (auto t = std::exchange(shared.reader_task, std::nullopt)) t->abort();
  shared.stop_flag.reset();
  shared.connector_port.clear();
}

void start_connector(Runtime& runtime, const std::shared_ptr<WsHub>& hub, const SharedRef& shared, SerialState& state,
                     std::string_view port, std::optional<bool> dtr_on_connect) {
  if (unicode::trim(port).empty()) throw CommandError(kNoPortText);

  const std::string name = normalize_port_name(port);
  StopFlag flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(shared->mutex);
    Shared& s = shared->data;
    if (s.running) throw CommandError(kAlreadyRunningText);
    stop_connector_tasks(s);
    s.running = true;
    s.node_counters.fill(0);
    s.stop_flag = flag;
    // A page loaded while the port opens finds the run and its port (connector_status).
    s.connector_port = name;
  }

  SerialPort reader_port;
  try {
    reader_port = open_serial_port(name, DEVICE_BAUD);
  } catch (const SerialError& e) {
    const std::string text = "Serial open error on " + name + ": " + e.what();
    app_log::main().error(text);
    clear_running(*shared, flag);
    throw CommandError(text);
  }
  reader_port.set_timeout(DEVICE_READ_TIMEOUT);

  if (dtr_on_connect) {
    const char* value = *dtr_on_connect ? "true" : "false";
    try {
      reader_port.set_dtr(*dtr_on_connect);
      app_log::main().info("DTR set to {} on {}", value, name);
    } catch (const SerialError& e) {
      app_log::main().warn("DTR not supported/failed on {}: {} (continuing without DTR)", name, e.what());
    }
  }

  SerialPort write_port;
  try {
    write_port = reader_port.duplicate();
  } catch (const SerialError& e) {
    reader_port.close();
    clear_running(*shared, flag);
    throw CommandError(e.what());
  }
  const std::uint64_t write_id = write_port.id();

  {
    std::optional<SerialPort> replaced;  // closed once the lock is released
    auto g = state.lock();
    if (!g) {
      reader_port.close();
      write_port.close();
      clear_running(*shared, flag);
      throw CommandError(kSerialPoisonedText);
    }
    replaced = std::exchange(g.port(), std::move(write_port));
  }

  // A stop_connector that arrived since the first holding dropped our flag (and set it):
  // that stop wins, and nothing of this run may stay behind.
  bool stopped = false;
  {
    std::lock_guard lock(shared->mutex);
    stopped = shared->data.stop_flag != flag;
  }
  if (stopped) {
    drop_write_handle(state, write_id);
    throw CommandError(kStoppedWhileStartingText);
  }

  TaskHandle ticker = runtime.spawn([flag, hub]() { return run_running_time_ticker(flag, hub); });
  TaskHandle reader = runtime.spawn(
      [port = std::make_shared<SerialPort>(std::move(reader_port)), flag, hub, shared]() {
        return run_serial_reader(std::move(*port), flag, hub, shared);
      });

  {
    std::lock_guard lock(shared->mutex);
    Shared& s = shared->data;
    if (s.stop_flag == flag) {
      s.ticker_task = ticker;
      s.reader_task = reader;
      return;
    }
  }
  // Stopped (and perhaps started again) meanwhile: these tasks belong to no run.
  ticker.abort();
  reader.abort();
  drop_write_handle(state, write_id);
  throw CommandError(kStoppedWhileStartingText);
}

void stop_connector(SharedState& shared, SerialState& state) {
  std::optional<TaskHandle> reader;
  std::optional<std::string> refusal;
  {
    std::optional<SerialPort> closing;  // closed after both locks are released
    std::lock_guard lock(shared.mutex);
    reader = shared.data.reader_task;
    stop_connector_tasks(shared.data);
    shared.data.running = false;
    if (auto g = state.lock()) {
      closing = std::move(g.port());
      g.port().reset();
    } else {
      refusal = kSerialPoisonedText;
    }
  }
  // The reader lets go of its handle as soon as the abort reaches it; answer once it
  // has, so that a start right after this stop finds the port free.
  if (reader) wait_until_finished(*reader, DEVICE_READ_TIMEOUT);
  if (refusal) throw CommandError(*refusal);
}

}  // namespace valdrin::device
