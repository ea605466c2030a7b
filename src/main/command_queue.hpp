#pragma once
// A command thread: the program's synchronous commands run here, one after another in
// the order the pages sent them, so that the thread that takes the calls (the window's
// main loop, the core's loop that serves the window process) never waits.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace valdrin {

class CommandQueue {
 public:
  CommandQueue();
  /// Lets the running job finish, drops the waiting ones and joins the thread.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace valdrin
