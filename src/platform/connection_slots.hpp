#pragma once
// How many network connections the process holds at once: all its descriptors but a
// reserve for its own work (the passage log, port listing, the window and its helper
// processes, the servers themselves). Each accepted connection holds a slot until its
// socket is closed; while no slot is free, a listener leaves new connections waiting
// in its queue instead of taking the last descriptors. No listener takes more than
// three quarters of the slots: clients that hold every connection they can get on one
// port leave the other port a quarter. Within a listener, one kind of connection may be
// held to a part of its slots (a SlotShare), so that the others always find room.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace valdrin::platform {

class ConnectionSlots;
class SlotShare;

/// One connection's slot; given back when destroyed.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() { release(); }

  /// Counts the connection in `share` too, until it ends; false, and nothing changed,
  /// when the share is full. `limit` as for ListenerSlots::try_take.
  bool try_join(SlotShare& share, std::optional<std::uint64_t> limit = std::nullopt);

 private:
  friend class ListenerSlots;
  ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> all, std::shared_ptr<std::atomic<std::size_t>> listener)
      : all_(std::move(all)), listener_(std::move(listener)) {}
  void release();
  std::shared_ptr<std::atomic<std::size_t>> all_;
  std::shared_ptr<std::atomic<std::size_t>> listener_;
  std::shared_ptr<std::atomic<std::size_t>> share_;
};

/// The slots of one process.
class ConnectionSlots {
 public:
  static ConnectionSlots& process();

  /// Descriptors kept back from clients under a soft limit of `limit`: an eighth, at
  /// least 256, at most half.
  static std::uint64_t reserve_for(std::uint64_t limit);

  std::size_t in_use() const { return in_use_->load(); }

 private:
  friend class ListenerSlots;
  std::shared_ptr<std::atomic<std::size_t>> in_use_ = std::make_shared<std::atomic<std::size_t>>(0);
};

/// One listener's share of the process's slots.
class ListenerSlots {
 public:
  explicit ListenerSlots(ConnectionSlots& all = ConnectionSlots::process()) : all_(all.in_use_) {}

  /// A slot, or nullopt while none is free for this listener. `limit`: the descriptor
  /// limit in force (the current soft limit unless given).
  std::optional<ConnectionSlot> try_take(std::optional<std::uint64_t> limit = std::nullopt);
  std::size_t in_use() const { return in_use_->load(); }

  /// How many connections one listener may hold under a descriptor limit of `limit`.
  static std::uint64_t capacity(std::uint64_t limit);

 private:
  std::shared_ptr<std::atomic<std::size_t>> all_;
  std::shared_ptr<std::atomic<std::size_t>> in_use_ = std::make_shared<std::atomic<std::size_t>>(0);
};

/// The part of one listener's slots that one kind of its connections may hold: half.
class SlotShare {
 public:
  std::size_t in_use() const { return in_use_->load(); }
  /// How many connections the share holds at most under a descriptor limit of `limit`.
  static std::uint64_t capacity(std::uint64_t limit) { return ListenerSlots::capacity(limit) / 2; }

 private:
  friend class ConnectionSlot;
  std::shared_ptr<std::atomic<std::size_t>> in_use_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace valdrin::platform
