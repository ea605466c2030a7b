#pragma once
// A thread of its own for commands whose work can take long: a panel write that waits
// while its bytes drain, a port listing that walks every process's descriptors. On the
// shell's command thread such a call would hold every other command of the window
// behind it; here the command thread hands it over and goes on at once. One thread per
// lane, so that its calls are worked in the order they came.
#include "main/command_call.hpp"

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace valdrin {

class CommandLane {
 public:
  /// Runs work on the lane and answers the call with the value it returns, or with the
  /// text of what it throws.
  void answer(std::shared_ptr<CommandResponder> responder, std::function<nlohmann::json()> work);

 private:
  boost::asio::thread_pool thread_{1};
};

}  // namespace valdrin
