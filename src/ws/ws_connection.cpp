#include "ws/ws_connection.hpp"

#include "ws/freed_memory.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>

namespace valdrin::ws {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// One write takes every frame already queued, up to these bounds: a burst leaves in one
// gather write instead of one system call per text (bench/README.md). The byte bound
// keeps a write short enough for the write time-out.
constexpr std::size_t kFramesPerWrite = 32;
constexpr std::size_t kBytesPerWrite = 64 * 1024;
// Read in pieces of this size into a buffer of the thread's, not of the connection's:
// the thousands of clients that only listen hold no read buffer.
constexpr std::size_t kReadChunk = 64 * 1024;
// How long a client that broke the protocol or fell silent has to answer the close
// frame once it is written; any other close waits as long as a write may take.
constexpr auto kQuickAnswer = std::chrono::seconds(1);

/// A completion that continues the current one: the run time queues it on the current
/// thread. A write that completes at once would otherwise wake an idle thread, which
/// only finds the connection's strand busy with the rest of the fan-out.
template <typename Handler>
struct Continued {
  Handler handler;
  template <typename... Args>
  void operator()(Args&&... args) {
    handler(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continued*) { return true; }
};
template <typename Handler>
Continued(Handler) -> Continued<Handler>;

}  // namespace

WsConnection::WsConnection(tcp::socket socket, platform::ConnectionSlot slot, std::string pending,
                           const SessionLimits& limits)
    : socket_(std::move(socket)),
      executor_(socket_.get_executor()),
      slot_(std::move(slot)),
      limits_(limits),
      decoder_(limits.max_message),
      pending_(std::move(pending)),
      timer_(executor_) {}

WsConnection::~WsConnection() = default;

void WsConnection::start(UpgradeHttpRequest request, UpgradeDecorator decorate) {
  // The library answers the upgrade (the accept key, its refusals); the frames after it
  // are this connection's own.
  auto ws = std::make_shared<websocket::stream<tcp::socket>>(std::move(socket_));
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = limits_.write_timeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws->set_option(timeouts);
  if (decorate) ws->set_option(websocket::stream_base::decorator(std::move(decorate)));
  auto req = std::make_shared<UpgradeHttpRequest>(std::move(request));
  ws->async_accept(*req, [self = shared_from_this(), ws, req](beast::error_code ec) {
    self->socket_ = std::move(ws->next_layer());
    if (ec) {
      self->on_upgrade_error(ec);
      return self->end();
    }
    self->open();
  });
}

void WsConnection::open() {
  beast::error_code ignored;
  // Each text goes out as soon as it is written: Nagle would hold the second text of a
  // burst until the client acknowledges the first.
  socket_.set_option(tcp::no_delay(true), ignored);
  socket_.non_blocking(true, ignored);
  last_read_ = Clock::now();
  // When another connection needs the memory this one holds longest, this one gives way.
  memory_.on_refused([weak = weak_from_this(), ex = executor_] {
    asio::post(ex, [weak] {
      if (auto self = weak.lock()) self->on_memory_refused();
    });
  });
  on_open();
  read_more();
  schedule();
}

// Reading.

void WsConnection::read_more() {
  if (ended_ || reader_done_ || paused_ || read_waiting_) return;
  if (!pending_.empty()) {
    const std::string bytes = std::exchange(pending_, {});
    consume(bytes);
    flush();
    schedule();
    if (ended_ || reader_done_ || paused_) return;
  }
  read_waiting_ = true;
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    self->read_waiting_ = false;
    self->on_readable(ec);
  });
}

void WsConnection::on_readable(const boost::system::error_code& ec) {
  if (ended_ || reader_done_) return;
  if (ec) return end_reader();
  if (paused_) return;  // resume_reading reads on
  thread_local std::array<char, kReadChunk> buffer;
  boost::system::error_code read_ec;
  const std::size_t n = socket_.read_some(asio::buffer(buffer), read_ec);
  if (read_ec == asio::error::would_block || read_ec == asio::error::try_again) return read_more();
  if (read_ec) return end_reader();
  last_read_ = Clock::now();
  consume(std::string_view(buffer.data(), n));
  flush();
  schedule();
  read_more();
}

void WsConnection::consume(std::string_view bytes) {
  while (!bytes.empty() && !ended_ && !reader_done_) {
    if (draining_) return;  // dropped
    auto item = decoder_.next(bytes);
    if (!account_memory()) return fail(close_code::try_again_later, "server busy");
    if (!item) break;
    // Reads that end inside a frame must not add up: each whole message starts the
    // clock again.
    if (!decoder_.in_item()) message_since_.reset();
    handle(std::move(*item));
    if (paused_ && !draining_) {
      pending_.assign(bytes);
      break;
    }
  }
  if (!decoder_.in_item()) message_since_.reset();
  else if (!message_since_) message_since_ = Clock::now();
}

void WsConnection::handle(WsItem item) {
  switch (item.kind) {
    case WsItem::Kind::text:
    case WsItem::Kind::binary:
      return on_message(std::move(item));
    case WsItem::Kind::ping:
      return queue_pong(std::move(item.payload));
    case WsItem::Kind::pong:
      return;
    case WsItem::Kind::close:
      close_received_ = true;
      // The same code and reason go back.
      if (!close_queued_) queue_close(item.close_code ? close_payload(*item.close_code, item.payload) : std::string());
      return end_reader();
    case WsItem::Kind::protocol_error:
      return fail(item.error_code);
  }
}

// The stream can no longer be read as frames (a protocol error, or what it held was
// refused): a close frame goes out, and what the client sends meanwhile is dropped
// until it closes or the closing handshake times out.
void WsConnection::fail(std::uint16_t code, std::string_view reason) {
  draining_ = true;
  note_freed(decoder_.held_bytes());
  decoder_ = WsFrameDecoder(0);
  std::string().swap(pending_);
  message_since_.reset();
  account_memory();
  close(code, reason, true);
}

void WsConnection::end_reader() {
  if (reader_done_) return;
  reader_done_ = true;
  std::string().swap(pending_);
  message_since_.reset();
  account_memory();
  on_reader_end();
  maybe_end();
}

void WsConnection::pause_reading() { paused_ = true; }

void WsConnection::resume_reading() {
  if (!paused_ || ended_) return;
  paused_ = false;
  last_read_ = Clock::now();
  if (message_since_) message_since_ = Clock::now();
  read_more();
}

// Writing.

void WsConnection::send_text(Text text) {
  if (close_queued_ || write_failed_ || ended_) return;
  queue_.push_back(Frame{WsOpcode::text, FrameHeader(WsOpcode::text, text->size()), std::move(text), {}});
}

void WsConnection::send(WsOpcode op, std::string payload) {
  if (close_queued_ || write_failed_ || ended_) return;
  owned_bytes_ += payload.size();
  queue_.push_back(Frame{op, FrameHeader(op, payload.size()), nullptr, std::move(payload)});
}

// Control frames go before the data frames still waiting.
void WsConnection::queue_control(WsOpcode op, std::string payload) {
  if (write_failed_ || ended_ || (close_queued_ && op != WsOpcode::close)) return;
  const auto at = std::find_if(queue_.begin(), queue_.end(), [](const Frame& f) { return !f.control(); });
  queue_.insert(at, Frame{op, FrameHeader(op, payload.size()), nullptr, std::move(payload)});
}

// A client may ping faster than it reads: one pong waits at most, answering the latest
// ping, so that pings cost neither memory nor time while the writes are stuck.
void WsConnection::queue_pong(std::string payload) {
  if (write_failed_ || ended_ || close_queued_) return;
  for (Frame& f : queue_) {
    if (!f.control()) break;
    if (f.op == WsOpcode::pong) {
      f.header = FrameHeader(WsOpcode::pong, payload.size());
      f.owned = std::move(payload);
      return;
    }
  }
  queue_control(WsOpcode::pong, std::move(payload));
}

void WsConnection::drop_data_frames() {
  for (const auto& f : queue_) owned_bytes_ -= f.control() ? 0 : f.owned.size();
  std::erase_if(queue_, [](const Frame& f) { return !f.control(); });
}

void WsConnection::close(std::uint16_t code, std::string_view reason, bool quick) {
  if (close_queued_ || ended_) return;
  quick_close_ = quick;
  queue_close(close_payload(code, reason));
  flush();
  schedule();
}

void WsConnection::queue_close(std::string payload) {
  close_queued_ = true;
  close_deadline_ = Clock::now() + limits_.write_timeout;
  drop_data_frames();  // no data frame after a close frame
  queue_control(WsOpcode::close, std::move(payload));
}

void WsConnection::finish_writing() {
  route_done_writing_ = true;
  maybe_end();
}

void WsConnection::flush() {
  if (writing_ || queue_.empty() || write_failed_ || ended_) return;
  in_flight_.clear();
  std::size_t data = 0, bytes = 0;
  while (!queue_.empty()) {
    const Frame& f = queue_.front();
    if (!f.control() && (data == kFramesPerWrite || bytes >= kBytesPerWrite)) break;
    if (!f.control()) {
      ++data;
      bytes += f.payload().size();
    }
    in_flight_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  buffers_.clear();
  for (const auto& f : in_flight_) {
    buffers_.push_back(f.header.buffer());
    if (!f.payload().empty()) buffers_.push_back(asio::buffer(f.payload()));
  }
  writing_ = true;
  write_since_ = Clock::now();
  asio::async_write(socket_, buffers_, Continued{[self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                      self->on_written(ec);
                    }});
  schedule();
}

void WsConnection::on_written(const boost::system::error_code& ec) {
  writing_ = false;
  bool close_written = false;
  for (auto& f : in_flight_) {
    if (f.op == WsOpcode::close) close_written = true;
    if (!f.control()) {
      owned_bytes_ -= f.owned.size();
      note_freed(f.owned.capacity());
    }
  }
  in_flight_.clear();
  account_memory();
  if (ended_) return;
  if (ec) {
    write_failed_ = true;
    drop_data_frames();
    queue_.clear();
    return maybe_end();
  }
  if (close_written) {
    close_sent_ = true;
    if (quick_close_) close_deadline_ = std::min(close_deadline_, Clock::now() + kQuickAnswer);
    queue_.clear();
    // Nothing more goes out; the client's close frame (and its texts before it) may
    // still come in.
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    schedule();
    return maybe_end();
  }
  if (!queue_.empty()) return flush();
  on_sent();
  flush();
  maybe_end();
  schedule();
}

// Memory: what the decoder holds, what was read and waits, and the route's own payloads
// queued; together with every other connection's, within the process's bound.
bool WsConnection::account_memory() {
  return memory_.resize(decoder_.held_bytes() + pending_.capacity() + owned_bytes_);
}

// Another connection needed the memory this one has held longest: this one is refused.
void WsConnection::on_memory_refused() {
  if (ended_ || close_queued_) return;
  fail(close_code::try_again_later, "server busy");
}

// Deadlines.

std::optional<WsConnection::Clock::time_point> WsConnection::next_deadline() const {
  std::optional<Clock::time_point> at;
  const auto consider = [&](Clock::time_point t) {
    if (!at || t < *at) at = t;
  };
  if (writing_) consider(write_since_ + limits_.write_timeout);
  if (close_queued_) consider(close_deadline_);
  if (!paused_ && !reader_done_ && !draining_) {
    if (message_since_) consider(*message_since_ + limits_.message_timeout);
    if (limits_.idle_timeout && !close_queued_) consider(last_read_ + *limits_.idle_timeout);
  }
  return at;
}

void WsConnection::schedule() {
  if (ended_) return;
  const auto at = next_deadline();
  // A timer that fires early just looks again; only an earlier deadline re-arms it.
  if (!at || (timer_at_ && *timer_at_ <= *at)) return;
  timer_at_ = at;
  timer_.expires_at(*at);
  timer_.async_wait([self = shared_from_this(), generation = ++timer_generation_](const boost::system::error_code& ec) {
    if (generation != self->timer_generation_) return;  // re-armed meanwhile
    self->timer_at_.reset();
    if (!ec) self->on_timer();
  });
}

void WsConnection::on_timer() {
  if (ended_) return;
  const auto now = Clock::now();
  // A write or the closing handshake pending too long: the client stopped reading, or
  // does not answer. Nothing is left to wait for.
  if ((writing_ && now - write_since_ >= limits_.write_timeout) ||
      (close_queued_ && now >= close_deadline_))
    return end();
  if (!paused_ && !reader_done_ && !draining_) {
    if (message_since_ && now - *message_since_ >= limits_.message_timeout)
      fail(close_code::policy_violation, "message not finished in time");
    else if (limits_.idle_timeout && !close_queued_ && now - last_read_ >= *limits_.idle_timeout)
      close(close_code::going_away, "idle", true);
  }
  schedule();
}

// The end.

void WsConnection::maybe_end() {
  if (ended_) return;
  const bool writer_done = write_failed_ || close_sent_ || (route_done_writing_ && idle_writer());
  if ((reader_done_ && writer_done) || (close_sent_ && close_received_)) end();
}

void WsConnection::end() {
  if (ended_) return;
  ended_ = true;
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
  note_freed(decoder_.held_bytes());
  decoder_ = WsFrameDecoder(0);
  queue_.clear();
  owned_bytes_ = 0;
  std::string().swap(pending_);
  memory_.resize(0);
  on_end();
}

}  // namespace valdrin::ws
