#include "ws/message_memory.hpp"

namespace valdrin::ws {

MessageMemory& MessageMemory::process() {
  static MessageMemory memory;
  return memory;
}

bool MessageMemory::Share::resize(std::size_t bytes) {
  if (bytes <= bytes_) {
    pool_->in_use_.fetch_sub(bytes_ - bytes);
    bytes_ = bytes;
    return true;
  }
  const std::size_t more = bytes - bytes_;
  std::size_t used = pool_->in_use_.load();
  do {
    if (used + more > pool_->limit_.load()) return false;
  } while (!pool_->in_use_.compare_exchange_weak(used, used + more));
  bytes_ = bytes;
  return true;
}

}  // namespace valdrin::ws
