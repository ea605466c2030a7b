#include "ws/ws_connection.hpp"

#include "ws/freed_memory.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include <poll.h>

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

std::size_t heap_bytes(const std::string& s) { return s.capacity() > std::string().capacity() ? s.capacity() : 0; }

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
      rules_(limits, Clock::now()),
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
  rules_ = ConnectionRules(limits_, Clock::now());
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

// Nothing the client sends is read while the route paused it, while the answer to its
// pings waits behind a write it has not taken, or once it broke the rules: then only its
// hang-up is waited for (its reset, or its end of stream after our close frame).
bool WsConnection::reading_held() const {
  return paused_ || draining_ || rules_.holds_reading(pong_queued());
}

void WsConnection::read_more() {
  if (ended_ || reader_done_ || read_waiting_) return;
  if (reading_held()) return watch_hangup();
  if (!pending_.empty()) {
    const std::string bytes = std::exchange(pending_, {});
    consume(bytes);
    flush();
    schedule();
    if (ended_ || reader_done_) return;
    if (reading_held()) return watch_hangup();
  }
  read_waiting_ = true;
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    self->read_waiting_ = false;
    self->on_readable(ec);
  });
}

void WsConnection::on_readable(const boost::system::error_code& ec) {
  if (ended_ || reader_done_) return;
  if (ec) return end_reader(true);
  if (reading_held()) return watch_hangup();  // read_more reads on
  thread_local std::array<char, kReadChunk> buffer;
  boost::system::error_code read_ec;
  const std::size_t n = socket_.read_some(asio::buffer(buffer), read_ec);
  if (read_ec == asio::error::would_block || read_ec == asio::error::try_again) return read_more();
  // The end of its stream: the client may still read what is being written to it.
  if (read_ec) return end_reader(read_ec != asio::error::eof);
  consume(std::string_view(buffer.data(), n));
  flush();
  schedule();
  read_more();
}

// A client that is not being read could reset the connection unnoticed until its reading
// goes on; the socket's error readiness tells at once.
void WsConnection::watch_hangup() {
  if (hangup_waiting_ || ended_ || reader_done_) return;
  hangup_waiting_ = true;
  socket_.async_wait(tcp::socket::wait_error, [self = shared_from_this()](const boost::system::error_code& ec) {
    self->hangup_waiting_ = false;
    if (!ec && !self->ended_) self->on_hangup();
  });
}

void WsConnection::on_hangup() {
  pollfd p{socket_.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP))) return end();
  // Urgent data (which no WebSocket client sends) wakes the wait too: the watch ends
  // there, and the reader, or the time-outs, see what became of the client.
}

void WsConnection::consume(std::string_view bytes) {
  const auto now = Clock::now();
  while (!bytes.empty() && !ended_ && !reader_done_) {
    if (draining_) return;  // the rest is dropped
    auto item = decoder_.next(bytes);
    if (!account_memory()) return fail(close_code::try_again_later, "server busy");
    if (!item) break;
    // Reads that end inside a frame must not add up: each whole item stops the clock.
    rules_.decoded(decoder_.in_item(), decoder_.in_message(), now);
    handle(std::move(*item), now);
    if (paused_ && !draining_) {
      pending_.assign(bytes);
      break;
    }
  }
  rules_.decoded(decoder_.in_item(), decoder_.in_message(), now);
}

void WsConnection::handle(WsItem item, Clock::time_point now) {
  switch (item.kind) {
    case WsItem::Kind::text:
    case WsItem::Kind::binary:
      rules_.message(now);
      return on_message(std::move(item));
    case WsItem::Kind::ping:
    case WsItem::Kind::pong:
      if (!rules_.control_frame(now)) return fail(close_code::policy_violation, "too many control frames");
      if (item.kind == WsItem::Kind::ping) answer_ping(std::move(item.payload), now);
      return;
    case WsItem::Kind::close:
      close_received_ = true;
      // The same code and reason go back.
      if (!close_queued_)
        queue_close(item.close_code ? close_payload(*item.close_code, item.payload) : std::string(), false);
      return end_reader(false);
    case WsItem::Kind::protocol_error:
      return fail(item.error_code);
  }
}

// The stream can no longer be read as frames (a protocol error, or what it held was
// refused), or the client broke a rule: a close frame goes out, and the client is not
// read again; the connection ends at its hang-up or when the closing handshake times out.
void WsConnection::fail(std::uint16_t code, std::string_view reason) {
  draining_ = true;
  rules_.stop_reading();
  note_freed(decoder_.held_bytes());
  decoder_ = WsFrameDecoder(0);
  std::string().swap(pending_);
  account_memory();
  close(code, reason, true);
}

// `reset`: the stream ended in an error, not a close: nothing can be written any more.
void WsConnection::end_reader(bool reset) {
  if (reader_done_) return;
  reader_done_ = true;
  rules_.stop_reading();
  std::string().swap(pending_);
  account_memory();
  on_reader_end();
  if (reset) return end();
  maybe_end();
}

void WsConnection::pause_reading() {
  paused_ = true;
  rules_.pause();
}

void WsConnection::resume_reading() {
  if (!paused_ || ended_) return;
  paused_ = false;
  rules_.resume(Clock::now());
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
void WsConnection::answer_ping(std::string payload, Clock::time_point now) {
  if (write_failed_ || ended_ || close_queued_) return;
  Frame* waiting = queued_pong();
  if (rules_.ping(waiting != nullptr, now)) return queue_control(WsOpcode::pong, std::move(payload));
  waiting->header = FrameHeader(WsOpcode::pong, payload.size());
  waiting->owned = std::move(payload);
}

WsConnection::Frame* WsConnection::queued_pong() {
  for (Frame& f : queue_) {
    if (!f.control()) break;
    if (f.op == WsOpcode::pong) return &f;
  }
  return nullptr;
}

bool WsConnection::pong_queued() const { return const_cast<WsConnection*>(this)->queued_pong() != nullptr; }

void WsConnection::drop_data_frames() {
  for (const auto& f : queue_) owned_bytes_ -= f.control() ? 0 : f.owned.size();
  std::erase_if(queue_, [](const Frame& f) { return !f.control(); });
}

void WsConnection::close(std::uint16_t code, std::string_view reason, bool quick) {
  if (close_queued_ || ended_) return;
  queue_close(close_payload(code, reason), quick);
  flush();
  schedule();
}

void WsConnection::queue_close(std::string payload, bool quick) {
  close_queued_ = true;
  rules_.close_queued(Clock::now(), quick);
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
  rules_.write_started(Clock::now());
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
  rules_.write_finished(pong_queued());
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
    rules_.close_written(Clock::now());
    queue_.clear();
    // Nothing more goes out; the client's close frame (and its texts before it) may
    // still come in.
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    schedule();
    return maybe_end();
  }
  if (queue_.empty()) on_sent();
  flush();
  maybe_end();
  if (ended_) return;
  read_more();  // the answers to its pings are out: the client is read again
  schedule();
}

// Memory: what the decoder holds, what was read and waits, and the route's own payloads
// queued; together with every other connection's, within the process's bound.
bool WsConnection::account_memory() {
  return memory_.resize(decoder_.held_bytes() + heap_bytes(pending_) + owned_bytes_);
}

// Another connection needed the memory this one has held longest: this one is refused.
void WsConnection::on_memory_refused() {
  if (ended_ || close_queued_) return;
  fail(close_code::try_again_later, "server busy");
}

// Deadlines.

void WsConnection::schedule() {
  if (ended_) return;
  const auto at = rules_.next_deadline();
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
  switch (rules_.due(Clock::now())) {
    case ConnectionRules::Due::end:
      // The client stopped reading, or does not answer: nothing is left to wait for.
      return end();
    case ConnectionRules::Due::message_too_slow:
      fail(close_code::policy_violation, "message not finished in time");
      break;
    case ConnectionRules::Due::idle:
      close(close_code::going_away, "idle", true);
      break;
    case ConnectionRules::Due::nothing:
      break;
  }
  schedule();
}

// The end.

void WsConnection::maybe_end() {
  if (ended_) return;
  // Once the client's stream has ended, nothing is waited for but what is being written:
  // a client that left a quiet hub gives its slot back at once.
  const bool writer_done = write_failed_ || close_sent_ || ((route_done_writing_ || reader_done_) && idle_writer());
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
