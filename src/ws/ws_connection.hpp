#pragma once
// One upgraded WebSocket connection on the server side, whichever route it came by: the
// client's bytes through the frame decoder, the server's frames out in one gather write
// at a time, pings answered, the closing handshake, and the limits that keep a client
// from holding the server's memory or time. What is done with the messages is the
// route's: the hub's session publishes them, the echo session answers them. Everything
// runs on the socket's executor (a strand, or a worker of its own).
#include "platform/connection_slots.hpp"
#include "ws/connection_rules.hpp"
#include "ws/frame_codec.hpp"
#include "ws/message_memory.hpp"
#include "ws/session_limits.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace valdrin::ws {

using UpgradeHttpRequest = boost::beast::http::request<boost::beast::http::empty_body>;
/// Adds to the upgrade's answer (101, or the WebSocket library's refusal).
using UpgradeDecorator = std::function<void(boost::beast::http::response<boost::beast::http::string_body>&)>;

class WsConnection : public std::enable_shared_from_this<WsConnection> {
 public:
  using tcp = boost::asio::ip::tcp;
  using Clock = std::chrono::steady_clock;
  using Text = std::shared_ptr<const std::string>;

  /// `pending`: bytes that came right behind the upgrade request; they are read first.
  WsConnection(tcp::socket socket, platform::ConnectionSlot slot, std::string pending, const SessionLimits& limits);
  virtual ~WsConnection();

  /// Answers the upgrade request and runs the connection until both directions end.
  void start(UpgradeHttpRequest request, UpgradeDecorator decorate = {});

 protected:
  /// The upgrade was answered; reading starts after this.
  virtual void on_open() {}
  /// The upgrade could not be answered.
  virtual void on_upgrade_error(const boost::system::error_code&) {}
  /// A whole text or binary message, for as long as the client may send them.
  virtual void on_message(WsItem message) = 0;
  /// Everything queued is written.
  virtual void on_sent() {}
  /// The client will send nothing more.
  virtual void on_reader_end() {}
  /// The connection is over: the route lets go of what it holds.
  virtual void on_end() {}

  /// Queue a data frame; `flush` starts writing what is queued. Data frames are dropped
  /// once a close frame is queued or a write failed.
  void send_text(Text text);
  void send(WsOpcode op, std::string payload);
  void flush();
  /// Starts the closing handshake; the client's texts still come until its close frame.
  /// `quick`: the client is given a second, not a whole write time-out, to answer.
  void close(std::uint16_t code, std::string_view reason = {}, bool quick = false);
  /// The route queues nothing more: the connection may end once the queue is written.
  void finish_writing();
  /// Stops reading the client until resume_reading(); what was already read waits. A
  /// client that resets the connection meanwhile still ends it at once.
  void pause_reading();
  void resume_reading();

  bool closing() const { return close_queued_; }
  bool idle_writer() const { return !writing_ && queue_.empty(); }
  /// Bytes of the route's own payloads that are queued or being written.
  std::size_t owned_bytes() const { return owned_bytes_; }
  const SessionLimits& limits() const { return limits_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  struct Frame {
    WsOpcode op;
    FrameHeader header;
    Text shared;
    std::string owned;
    bool control() const { return static_cast<std::uint8_t>(op) >= 0x8; }
    std::string_view payload() const { return shared ? std::string_view(*shared) : std::string_view(owned); }
  };

  void open();
  bool reading_held() const;
  void read_more();
  void on_readable(const boost::system::error_code& ec);
  void watch_hangup();
  void on_hangup();
  void consume(std::string_view bytes);
  void handle(WsItem item, Clock::time_point now);
  void fail(std::uint16_t code, std::string_view reason = {});
  void end_reader(bool reset);
  void queue_control(WsOpcode op, std::string payload);
  void answer_ping(std::string payload, Clock::time_point now);
  Frame* queued_pong();
  bool pong_queued() const;
  void queue_close(std::string payload, bool quick);
  void drop_data_frames();
  void on_written(const boost::system::error_code& ec);
  bool account_memory();
  void on_memory_refused();
  void schedule();
  void on_timer();
  void maybe_end();
  void end();

  tcp::socket socket_;
  boost::asio::any_io_executor executor_;
  platform::ConnectionSlot slot_;
  SessionLimits limits_;
  // Reading.
  WsFrameDecoder decoder_;
  std::string pending_;  // read but not yet decoded (paused)
  MessageMemory::Share memory_;
  bool read_waiting_ = false;
  bool hangup_waiting_ = false;
  bool paused_ = false;
  bool draining_ = false;  // the stream cannot be decoded any more: only its end is waited for
  bool reader_done_ = false;
  bool close_received_ = false;
  // The limits on the client, and their deadlines.
  ConnectionRules rules_;
  // Writing.
  std::deque<Frame> queue_;
  std::vector<Frame> in_flight_;
  std::vector<boost::asio::const_buffer> buffers_;
  std::size_t owned_bytes_ = 0;
  bool writing_ = false;
  bool write_failed_ = false;
  bool route_done_writing_ = false;
  bool close_queued_ = false;
  bool close_sent_ = false;
  // One timer for every deadline; armed only while one applies.
  boost::asio::steady_timer timer_;
  std::optional<Clock::time_point> timer_at_;
  std::uint64_t timer_generation_ = 0;
  bool ended_ = false;
};

}  // namespace valdrin::ws
