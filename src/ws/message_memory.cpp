#include "ws/message_memory.hpp"

#include <utility>

namespace valdrin::ws {

MessageMemory& MessageMemory::process() {
  static MessageMemory memory;
  return memory;
}

void MessageMemory::set_limit(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  limit_ = bytes;
}

std::size_t MessageMemory::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

MessageMemory::Share::~Share() { resize(0); }

void MessageMemory::Share::on_refused(std::function<void()> refused) {
  std::lock_guard lock(pool_->mutex_);
  refused_call_ = std::move(refused);
}

bool MessageMemory::Share::resize(std::size_t bytes) {
  // Most calls change nothing: they cost no lock.
  if (bytes == bytes_.load(std::memory_order_relaxed)) return true;
  // Taking back several parts at once is rare: their calls go out one at a time.
  for (;;) {
    std::function<void()> refused;
    bool done;
    {
      std::lock_guard lock(pool_->mutex_);
      done = pool_->resize(*this, bytes, refused);
    }
    if (!refused) return done;
    refused();
  }
}

// Under the lock. Either completes the resize (true or false) and leaves `refused`
// empty, or takes one other part back, hands out its call and returns to be called again.
bool MessageMemory::resize(Share& share, std::size_t bytes, std::function<void()>& refused) {
  const std::size_t current = share.bytes_.load(std::memory_order_relaxed);
  if (bytes <= current) {
    in_use_ -= current - bytes;
    hold(share, bytes);
    return true;
  }
  if (share.refused_) return false;
  const std::size_t more = bytes - current;
  if (in_use_ + more <= limit_) {
    in_use_ += more;
    hold(share, bytes);
    return true;
  }
  // The part held longest gives way, unless it is this one (a part that holds nothing
  // yet is the newest of all).
  const auto oldest = holders_.begin();
  if (oldest == holders_.end() || oldest->second == &share) return false;
  Share& victim = *oldest->second;
  in_use_ -= victim.bytes_.load(std::memory_order_relaxed);
  victim.bytes_.store(0, std::memory_order_relaxed);
  victim.refused_ = true;
  holders_.erase(oldest);
  refused = victim.refused_call_ ? victim.refused_call_ : [] {};
  return false;
}

void MessageMemory::hold(Share& share, std::size_t bytes) {
  const std::size_t before = share.bytes_.load(std::memory_order_relaxed);
  share.bytes_.store(bytes, std::memory_order_relaxed);
  if (before == 0 && bytes > 0) {
    share.since_ = ++holds_begun_;
    holders_.emplace(share.since_, &share);
  } else if (before > 0 && bytes == 0) {
    holders_.erase(share.since_);
  }
}

}  // namespace valdrin::ws
