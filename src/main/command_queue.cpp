/*
 * One worker thread takes jobs from a mutex-guarded deque in post order and sleeps on the
 * condition variable while the deque is empty.
 */
#include "main/command_queue.hpp"

#include "main/app_log.hpp"

namespace valdrin {

// The thread starts here. thread_ is declared last, so the mutex, the condition variable and the
// deque exist before run() first touches them.
CommandQueue::CommandQueue() : thread_([this] { run(); }) {}

CommandQueue::~CommandQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

void CommandQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void CommandQueue::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping is checked first, so jobs still queued at shutdown never run.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      app_log::main().error("command thread: {}", e.what());
    }
  }
}

}  // namespace valdrin
