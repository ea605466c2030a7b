#pragma once
// The hub: one broadcast channel of JSON texts. Every text published reaches every
// receiver that existed when it was published, in publishing order. Each text is
// stored once and shared by all receivers.
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace valdrin {

namespace asio = boost::asio;

using HubText = std::shared_ptr<const std::string>;

/// The receiver fell behind: `missed` texts were overwritten before it read them. It
/// goes on from the oldest text still held.
struct HubLagged {
  std::uint64_t missed;
};
/// The hub was closed and the receiver has read everything.
struct HubClosed {};

using HubReceiveResult = std::variant<HubText, HubLagged, HubClosed>;

class HubChannel;

/// One subscriber's cursor into the hub. Used by one task at a time.
class HubReceiver {
 public:
  HubReceiver() = default;
  HubReceiver(HubReceiver&&) noexcept;
  HubReceiver& operator=(HubReceiver&&) noexcept;
  HubReceiver(const HubReceiver&) = delete;
  HubReceiver& operator=(const HubReceiver&) = delete;
  ~HubReceiver();

  /// The next text, a lag report, a closed report, or nullptr when nothing is waiting.
  HubReceiveResult try_receive();
  /// The same; `more` tells whether another text already waits behind the one returned.
  HubReceiveResult try_receive(bool& more);

  /// Waits for the next text (or lag/closed). Cancellable through the awaiting task.
  asio::awaitable<HubReceiveResult> receive();

  /// Completes when a text, lag or close is ready to be taken with try_receive, or
  /// with operation_aborted when the waiting operation is cancelled.
  template <typename Token>
  auto async_wait_ready(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { start_wait(std::move(handler)); }, token);
  }

 private:
  friend class HubChannel;
  HubReceiver(std::shared_ptr<HubChannel> channel, std::uint64_t next, std::uint64_t id)
      : channel_(std::move(channel)), next_(next), id_(id) {}
  void start_wait(asio::any_completion_handler<void(boost::system::error_code)> handler);

  std::shared_ptr<HubChannel> channel_;
  std::uint64_t next_ = 0;
  std::uint64_t id_ = 0;
};

/// The broadcast channel behind WsHub.
class HubChannel : public std::enable_shared_from_this<HubChannel> {
 public:
  explicit HubChannel(std::size_t capacity);

  /// Drops the text when no receiver exists.
  void publish(HubText text);
  HubReceiver subscribe();
  /// Receivers read what is left, then get HubClosed. Later publishes are dropped.
  void close();
  std::size_t receiver_count() const;

 private:
  friend class HubReceiver;
  using Waiter = asio::any_completion_handler<void(boost::system::error_code)>;
  struct PendingWait {
    std::uint64_t receiver;
    Waiter handler;
  };

  HubReceiveResult take(std::uint64_t& next, bool& more);
  bool ready(std::uint64_t next) const;
  void add_wait(std::uint64_t receiver, std::uint64_t next, Waiter handler);
  void cancel_wait(std::uint64_t receiver);
  void drop_receiver(std::uint64_t receiver);
  void take_wait(std::uint64_t receiver, std::list<PendingWait>& out);
  struct WakeBatch;
  static void complete_all(std::list<PendingWait> waits, boost::system::error_code ec);

  mutable std::mutex mutex_;
  std::vector<HubText> slots_;
  std::uint64_t tail_ = 0;  // sequence number of the next text
  std::uint64_t next_id_ = 1;
  std::size_t receivers_ = 0;
  bool closed_ = false;
  std::list<PendingWait> waits_;
};

/// The program's one hub, shared by reference count.
class WsHub {
 public:
  static constexpr std::size_t kCapacity = 1024;
  explicit WsHub(std::size_t capacity = kCapacity);

  void publish(std::string text);
  void publish(HubText text);
  HubReceiver subscribe();
  void close();
  std::size_t receiver_count() const;

 private:
  std::shared_ptr<HubChannel> channel_;
};

}  // namespace valdrin
