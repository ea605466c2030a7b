#pragma once
// The async run time on which every task of the program runs: a thread pool over one
// io_context, with tasks that can be aborted at their next suspension point.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace valdrin {

namespace asio = boost::asio;

/// Handle of a task started with Runtime::spawn. Dropping it detaches the task.
class TaskHandle {
 public:
  struct State;
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  /// Asks the task to stop: the operation it waits on, or the next one it starts,
  /// ends with operation_aborted. Safe from any thread, idempotent.
  void abort() const;
  /// True once the task's coroutine has returned or thrown.
  bool finished() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  /// threads == 0: one per processor, between two and four.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return ctx_; }
  asio::any_io_executor executor() { return ctx_.get_executor(); }

  /// Starts a task on a strand of its own. The factory is called on that strand, so a
  /// task that subscribes to something when it "first runs" does so there.
  TaskHandle spawn(std::function<asio::awaitable<void>()> task);

  /// Stops the worker threads (pending tasks are dropped) and joins them.
  void stop();

 private:
  void run_worker();

  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

/// The shell's run time, made when a task is first started on it.
Runtime& task_runtime();

}  // namespace valdrin
