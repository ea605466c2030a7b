// The device reader task: reads the device port and hands each chunk to the reader
// protocol, until stopped or the port fails.
#include "device/serial_reader.hpp"

// g++ 12 takes Asio 1.81's recycled coroutine-frame allocator for a mismatched
// new/delete pair once the frame's code is inlined here: a false alarm.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "device/reader_protocol.hpp"
#include "device/reader_shared.hpp"
#include "main/app_log.hpp"
#include "main/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

namespace valdrin::device {

namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

/// The port's descriptor as seen by the reactor. The port keeps owning it: released,
/// not closed, when the reader ends.
class PortWatch {
 public:
  PortWatch(const asio::any_io_executor& ex, int fd) : stream_(ex, fd) {}
  ~PortWatch() { stream_.release(); }
  asio::posix::stream_descriptor& stream() { return stream_; }

 private:
  asio::posix::stream_descriptor stream_;
};

std::uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void carry_out(ReaderEffect& effect, ReaderProtocol& protocol, platform::SerialPort& port, WsHub& hub) {
  if (auto* p = std::get_if<PublishText>(&effect)) {
    hub.publish(std::move(p->text), p->pulse ? HubKeep::passage_log : HubKeep::none);
  } else if (auto* w = std::get_if<WriteRequest>(&effect)) {
    try {
      port.write_all(w->bytes);
    } catch (const platform::SerialError& e) {
      app_log::main().warn(request_write_error_text(e.what()));
      protocol.request_write_failed(w->node);
      return;
    }
    try {
      port.flush();
    } catch (const platform::SerialError&) {
    }
  } else if (auto* d = std::get_if<DebugLine>(&effect)) {
    app_log::main().debug(d->text);
  }
}

}  // namespace

asio::awaitable<void> run_serial_reader(platform::SerialPort port, std::shared_ptr<std::atomic<bool>> stop,
                                        std::shared_ptr<WsHub> hub, SharedRef shared) {
  const auto ex = co_await asio::this_coro::executor;
  PortWatch watch(ex, port.native_handle());
  asio::steady_timer timer(ex);
  ReaderProtocol protocol;
  SharedStateAccess access(*shared);
  std::array<std::uint8_t, 1024> buf;

  auto& stream = watch.stream();
  stream.non_blocking(true);

  while (!stop->load(std::memory_order_relaxed)) {
    // Take what is there first; wait only when nothing is. A port that has gone fails
    // here at once, without setting up a wait.
    boost::system::error_code ec;
    std::size_t n = stream.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      // The wait lasts at most the port's time-out, so that a stop flag set without an
      // abort is seen within one time-out.
      timer.expires_after(port.timeout());
      auto woke = co_await (stream.async_wait(asio::posix::descriptor_base::wait_read, kNoThrow) ||
                            timer.async_wait(kNoThrow));
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
      if (woke.index() == 0 && !std::get<0>(std::get<0>(woke))) continue;  // readable: read it
      n = 0;
    }
    if (ec || n == 0) {
      // Time-out, error or a device that has gone: pause, then try again.
      timer.expires_after(kReadRetryPause);
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    }

    protocol.feed(std::span<const std::uint8_t>(buf.data(), n));
    while (auto effect = protocol.next(access, ReaderNow{now_time_ticks(), steady_ms()}))
      carry_out(*effect, protocol, port, *hub);
  }
}

}  // namespace valdrin::device
