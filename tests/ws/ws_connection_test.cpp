// One upgraded connection on a real socket: a client that leaves while the route does not
// read it still ends the connection, and with it the slot.
#include "ws/ws_connection.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace valdrin::ws;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

/// Stops reading at the first message and never reads again.
class PausingRoute final : public WsConnection {
 public:
  using WsConnection::WsConnection;
  std::promise<void> ended;

 private:
  void on_message(WsItem) override { pause_reading(); }
  void on_end() override { ended.set_value(); }
};

std::string masked_text(std::string_view text) {
  std::string frame{static_cast<char>(0x81), static_cast<char>(0x80 | text.size())};
  frame.append(4, '\0');  // a mask of zeros leaves the payload as it is
  frame.append(text);
  return frame;
}

class PausedConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp::acceptor acceptor(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.connect(acceptor.local_endpoint());
    route_ = std::make_shared<PausingRoute>(acceptor.accept(), valdrin::platform::ConnectionSlot(), std::string(),
                                            SessionLimits{});
    ended_ = route_->ended.get_future();
    UpgradeHttpRequest request{http::verb::get, "/", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    // Held here as a route holds its connection while it waits for something to send.
    route_->start(std::move(request));
    runner_ = std::thread([this] { ioc_.run(); });
    std::string answer;
    asio::read_until(client_, asio::dynamic_buffer(answer), "\r\n\r\n");
    ASSERT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
  }

  void TearDown() override {
    work_.reset();
    ioc_.stop();
    runner_.join();
    route_.reset();
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  tcp::socket client_{ioc_};
  std::shared_ptr<PausingRoute> route_;
  std::future<void> ended_;
  std::thread runner_;
};

TEST_F(PausedConnection, EndsWhenTheClientResetsWhileNotRead) {
  // The first text stops the reading; the second waits, unread, in the server's socket.
  asio::write(client_, asio::buffer(masked_text("first") + masked_text("second")));
  std::this_thread::sleep_for(200ms);
  client_.set_option(asio::socket_base::linger(true, 0));
  client_.close();  // a reset
  EXPECT_EQ(ended_.wait_for(20s), std::future_status::ready) << "the connection outlived its client";
}

}  // namespace
