/*
 * Counts connections against the descriptor limit with shared atomic counters. A listener's slot
 * is taken from both its own count and the process count. A connection may also join a share
 * capped at half the listener's capacity, and each counter drops again when the ConnectionSlot
 * goes.
 */
#include "platform/connection_slots.hpp"

#include "platform/descriptor_limit.hpp"

#include <algorithm>

namespace valdrin::platform {

namespace {

// Takes one of `count`'s `capacity` places, unless they are all taken.
bool take_one(std::atomic<std::size_t>& count, std::uint64_t capacity) {
  std::size_t used = count.load();
  // On a failed exchange `used` is reloaded, so the capacity is checked again against the newest
  // count.
  do {
    if (used >= capacity) return false;
  } while (!count.compare_exchange_weak(used, used + 1));
  return true;
}

std::uint64_t limit_in_force(std::optional<std::uint64_t> limit) {
  const std::uint64_t soft = limit ? *limit : descriptor_limit().soft;
  return soft == 0 ? UINT64_MAX : soft;  // unknown: no bound of ours
}

}  // namespace

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    release();
    all_ = std::move(other.all_);
    listener_ = std::move(other.listener_);
    share_ = std::move(other.share_);
  }
  return *this;
}

void ConnectionSlot::release() {
  if (all_) all_->fetch_sub(1);
  if (listener_) listener_->fetch_sub(1);
  if (share_) share_->fetch_sub(1);
  all_.reset();
  listener_.reset();
  share_.reset();
}

bool ConnectionSlot::try_join(SlotShare& share, std::optional<std::uint64_t> limit) {
  if (share_ || !take_one(*share.in_use_, SlotShare::capacity(limit_in_force(limit)))) return false;
  share_ = share.in_use_;
  return true;
}

ConnectionSlots& ConnectionSlots::process() {
  static ConnectionSlots slots;
  return slots;
}

std::uint64_t ConnectionSlots::reserve_for(std::uint64_t limit) {
  // With a limit of 1024 the reserve is 256; with a limit of 100 it is 50, because half is the
  // smaller bound.
  return std::min(std::max<std::uint64_t>(256, limit / 8), limit / 2);
}

// For 1024 this gives (1024 - 256) / 4 * 3 = 576 per listener, and a share gets 288.
std::uint64_t ListenerSlots::capacity(std::uint64_t limit) { return (limit - ConnectionSlots::reserve_for(limit)) / 4 * 3; }

std::optional<ConnectionSlot> ListenerSlots::try_take(std::optional<std::uint64_t> limit) {
  const std::uint64_t soft = limit_in_force(limit);
  const std::uint64_t slots = soft - ConnectionSlots::reserve_for(soft);
  if (!take_one(*in_use_, capacity(soft))) return std::nullopt;
  if (!take_one(*all_, slots)) {
    // The listener's place is given back when the process has no slot left.
    in_use_->fetch_sub(1);
    return std::nullopt;
  }
  return ConnectionSlot(all_, in_use_);
}

}  // namespace valdrin::platform
