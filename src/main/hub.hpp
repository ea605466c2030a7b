#pragma once
// The hub: one broadcast channel of JSON texts. Every text published reaches every
// receiver that existed when it was published, in publishing order. Each text is
// stored once and shared by all receivers, and released as soon as every receiver has
// taken it. The hub holds at most `capacity` texts and, beyond the newest one, at most
// `byte_limit` bytes of them; a receiver whose next text was dropped to keep within
// either bound has lagged.
//
// Pacing. The program's own publishers are never held. A client publishes through a
// HubPublisher, and its texts enter only as fast as the gating receivers take them.
// The in-process receivers (the trigger listener, the event recorder) always gate; a
// client's receiver gates while it reads. The gated backlog is what the slowest gating
// receiver has yet to take; it stays under half the hub's bounds. A client with nothing
// in it may always publish; the others may hold a fair share of a quarter of the hub's
// bounds (split between the clients with texts in it or waiting), and only half that
// once the backlog is beyond the quarter, so that the heaviest wait first. Otherwise
// the text waits in the hub and its connection reads no further; waiting clients go in
// turn, first come first served, each once its part is down to half what it may hold.
// So flooders, one or many, go at the pace of the slowest reader, a client that sends
// now and then is not held behind them, and no gating receiver falls behind on client
// texts. The waiting texts, one per client at most, hold at most the hub's byte bound
// together; a text beyond it is refused.
//
// A client's receiver that has had texts waiting and has taken none for a second (and
// the time its last text takes at a slow reader's pace) while a client waits stops
// gating: the one reader that does not read holds nobody up. It gates again once it
// has caught up with the slowest gating receiver, or it lags.
//
// An in-process receiver lags only when the program's own publishers outrun it. Even
// then it loses no client text, and the recorder none of the program's own pulses and
// outputs: what it still needs of the texts dropped goes to an overflow of its own,
// which it takes first and which counts in the gated backlog.
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace valdrin {

namespace asio = boost::asio;

using HubText = std::shared_ptr<const std::string>;

/// Texts of the program's own that the event recorder must not lose to a lag.
enum class HubKeep : std::uint8_t {
  none,
  passage_log,  // a pulse (device or software trigger) or an output
};

/// The receiver fell behind: `missed` texts were overwritten before it read them. It
/// goes on from the oldest text still held.
struct HubLagged {
  std::uint64_t missed;
};
/// The hub was closed and the receiver has read everything.
struct HubClosed {};

using HubReceiveResult = std::variant<HubText, HubLagged, HubClosed>;

/// What became of a client's text.
enum class HubPublished : std::uint8_t {
  now,      // published (or dropped, with no receiver to take it)
  waiting,  // kept until there is room: the publisher's callback tells when it went out
  refused,  // no room, and the texts already waiting hold as much as the hub may keep
};

class HubReceiver;
class HubPublisher;

/// The program's one hub, the in-process broadcast of JSON texts, shared by reference
/// count.
class WsHub {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCapacity = 1024;
  /// 1024 texts of up to 16 KiB fit; hub texts are normally under 2 KiB.
  static constexpr std::size_t kByteLimit = 16 * 1024 * 1024;
  /// A client's receiver that takes nothing for this long while clients wait for it
  /// stops gating...
  static constexpr Clock::duration kStallTime = std::chrono::seconds(1);
  /// ...plus the time its last text takes at this pace (bytes a second): a reader of
  /// 1 MiB texts takes one every second or so at 1 MB/s.
  static constexpr std::size_t kSlowReadRate = 256 * 1024;
  /// How often the receivers are looked at while a client waits.
  static constexpr Clock::duration kStallCheckEvery = kStallTime / 8;

  explicit WsHub(std::size_t capacity = kCapacity, std::size_t byte_limit = kByteLimit,
                 std::function<Clock::time_point()> clock = &Clock::now);

  /// The program's own publishing: never held. Drops the text when no receiver exists.
  void publish(std::string text, HubKeep keep = HubKeep::none);
  void publish(HubText text, HubKeep keep = HubKeep::none);
  /// A client's way onto the hub. `on_published` is called, from the thread that made
  /// room, each time a text that had to wait has gone out.
  HubPublisher client_publisher(std::function<void()> on_published);

  /// A client's receiver: it gates while it reads.
  HubReceiver subscribe();
  /// An in-process receiver: it always gates, and a lag costs it neither a client text
  /// nor the program's own texts of `keep`.
  HubReceiver subscribe_in_process(HubKeep keep = HubKeep::none);

  /// Receivers read what is left, then get HubClosed. Later publishes are dropped.
  void close();
  std::size_t receiver_count() const;
  /// Bytes of the texts held for receivers that have not taken them yet.
  std::size_t held_bytes() const;

  /// Stops the gating of client receivers that have taken nothing for their stall time
  /// while a client waits. Looks at most once per kStallCheckEvery; a waiting client's
  /// connection calls it that often while it waits.
  void check_stalled();

 private:
  friend class HubReceiver;
  friend class HubPublisher;
  // One receiver's cursor and state, kept with the ring.
  struct Reader;
  // The texts, the receivers' cursors and the publishers, shared with the receivers and
  // publishers so that either may outlive the hub object.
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
  HubReceiver(std::shared_ptr<WsHub::Ring> ring, WsHub::Reader* reader) : ring_(std::move(ring)), reader_(reader) {}
  void start_wait(asio::any_completion_handler<void(boost::system::error_code)> handler);

  std::shared_ptr<WsHub::Ring> ring_;
  WsHub::Reader* reader_ = nullptr;
};

/// One client's publishing. Used by one task at a time.
class HubPublisher {
 public:
  HubPublisher() = default;
  HubPublisher(HubPublisher&&) noexcept;
  HubPublisher& operator=(HubPublisher&&) noexcept;
  HubPublisher(const HubPublisher&) = delete;
  HubPublisher& operator=(const HubPublisher&) = delete;
  /// A text still waiting is dropped.
  ~HubPublisher();

  /// Publishes the text now, or keeps it until its turn. While a text waits the client
  /// must send nothing more: a second text while one waits is refused.
  HubPublished publish(HubText text);

 private:
  friend class WsHub;
  HubPublisher(std::shared_ptr<WsHub::Ring> ring, std::uint32_t index) : ring_(std::move(ring)), index_(index) {}
  void leave();

  std::shared_ptr<WsHub::Ring> ring_;
  std::uint32_t index_ = 0;
};

}  // namespace valdrin
