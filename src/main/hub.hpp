#pragma once
// The hub: one broadcast channel of JSON texts. Every text published reaches every
// receiver that existed when it was published, in publishing order. Each text is
// stored once and shared by all receivers, and released as soon as every receiver has
// taken it. The hub holds at most `capacity` texts and, beyond the newest one, at most
// `byte_limit` bytes of them; a receiver whose next text was dropped to keep within
// either bound has lagged.
//
// A keeping receiver also gets, after a lag, every text of its kind that was published
// in the stretch it missed: the event recorder keeps the pulses the program produces
// itself, the software-trigger listener the client texts that may be commands, so that
// a flood of other client texts costs neither of them what it exists for.
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace valdrin {

namespace asio = boost::asio;

using HubText = std::shared_ptr<const std::string>;

/// What a keeping receiver must not lose to a lag.
enum class HubKeep : std::uint8_t {
  none,
  own_pulse,  // a pulse of the device or of the software trigger
  command,    // a client text that may be a `cmd` message
};

/// The receiver fell behind: `missed` texts were overwritten before it read them. It
/// goes on from the oldest text still held.
struct HubLagged {
  std::uint64_t missed;
};
/// The hub was closed and the receiver has read everything.
struct HubClosed {};

using HubReceiveResult = std::variant<HubText, HubLagged, HubClosed>;

class HubReceiver;

/// The program's one hub, the in-process broadcast of JSON texts, shared by reference
/// count.
class WsHub {
 public:
  static constexpr std::size_t kCapacity = 1024;
  /// 1024 texts of up to 16 KiB fit; hub texts are normally under 2 KiB.
  static constexpr std::size_t kByteLimit = 16 * 1024 * 1024;
  explicit WsHub(std::size_t capacity = kCapacity, std::size_t byte_limit = kByteLimit);

  /// Drops the text when no receiver exists. A kept text also reaches every receiver
  /// keeping its kind that lags past it.
  void publish(std::string text, HubKeep keep = HubKeep::none);
  void publish(HubText text, HubKeep keep = HubKeep::none);
  HubReceiver subscribe();
  /// A receiver that never loses a text of the kind it keeps, lag or no lag.
  HubReceiver subscribe_keeping(HubKeep kind);
  /// Receivers read what is left, then get HubClosed. Later publishes are dropped.
  void close();
  std::size_t receiver_count() const;
  /// Bytes of the texts held for receivers that have not taken them yet.
  std::size_t held_bytes() const;

  /// Kept texts waiting for one keeping receiver beyond these bounds are dropped, oldest
  /// first.
  static constexpr std::size_t kMaxKept = 65'536;
  static constexpr std::size_t kMaxKeptBytes = 4 * 1024 * 1024;

 private:
  friend class HubReceiver;
  // The texts and the waiting receivers, shared with the receivers so that a receiver
  // may outlive the hub object.
  struct Ring;
  std::shared_ptr<Ring> ring_;
};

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
  friend class WsHub;
  HubReceiver(std::shared_ptr<WsHub::Ring> ring, std::uint64_t next, std::uint64_t id)
      : ring_(std::move(ring)), next_(next), id_(id) {}
  void start_wait(asio::any_completion_handler<void(boost::system::error_code)> handler);

  std::shared_ptr<WsHub::Ring> ring_;
  std::uint64_t next_ = 0;
  std::uint64_t id_ = 0;
};

}  // namespace valdrin
