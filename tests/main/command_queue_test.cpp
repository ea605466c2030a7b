/*
 * Checks that CommandQueue runs posted jobs one at a time, in posting order, on a thread other
 * than the caller's, and that a job that throws does not stop the jobs after it.
 */
#include "main/command_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace valdrin {
namespace {

TEST(CommandQueue, RunsJobsInOrderOffTheCallingThread) {
  std::vector<int> seen;
  std::promise<void> done;
  std::thread::id worker;
  {
    CommandQueue queue;
    // A slow first job must not let the later ones overtake it.
    queue.post([&] {
      worker = std::this_thread::get_id();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      seen.push_back(0);
    });
    for (int i = 1; i < 50; ++i) queue.post([&, i] { seen.push_back(i); });
    queue.post([] { throw std::runtime_error("a failing job does not stop the thread"); });
    queue.post([&] { done.set_value(); });
    // The last job sets the promise, so a ready future means every earlier job has run. The
    // vectors are read only once the queue's scope has closed.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  EXPECT_NE(worker, std::this_thread::get_id());
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace valdrin
