/*
 * Queues the work on the lane's one thread; the captured responder stays alive until the work has
 * answered.
 */
#include "main/command_lane.hpp"

#include <boost/asio/post.hpp>

namespace valdrin {

void CommandLane::answer(std::shared_ptr<CommandResponder> responder, std::function<nlohmann::json()> work) {
  boost::asio::post(thread_, [responder = std::move(responder), work = std::move(work)] {
    nlohmann::json value;
    try {
      value = work();
    } catch (const std::exception& e) {
      responder->reject(e.what());
      return;
    }
    // This call is outside the try, so a throw from resolve itself is not turned into a rejection.
    responder->resolve(value);
  });
}

}  // namespace valdrin
