#include "device/panel_lane.hpp"

#include "device/device_writes.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

namespace valdrin::device {

namespace {

boost::asio::thread_pool& panel_lane() {
  // One thread, so that the batches reach the panel in the order they were sent.
  static boost::asio::thread_pool lane(1);
  return lane;
}

}  // namespace

void write_panel_frames_on_lane(std::string port_name, std::uint32_t baud, std::string data,
                                std::shared_ptr<CommandResponder> responder) {
  boost::asio::post(panel_lane(), [port_name = std::move(port_name), baud, data = std::move(data),
                                   responder = std::move(responder)] {
    try {
      panel_write_frames(port_name, baud, data);
    } catch (const std::exception& e) {
      responder->reject(e.what());
      return;
    }
    responder->resolve(nullptr);
  });
}

}  // namespace valdrin::device
