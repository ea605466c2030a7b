#pragma once
// The memory that all WebSocket connections together may hold for what their clients
// sent and the server has not finished with: messages not yet whole, and the echo
// route's answers not yet written. Each connection's own size limit bounds it alone;
// this bounds them together. A connection whose part would take the total over the
// bound is closed (1013, try again later).
#include <atomic>
#include <cstddef>

namespace valdrin::ws {

class MessageMemory {
 public:
  static constexpr std::size_t kDefaultLimit = 64 * 1024 * 1024;

  explicit MessageMemory(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  /// The one of the process, for every connection.
  static MessageMemory& process();

  void set_limit(std::size_t bytes) { limit_.store(bytes); }
  std::size_t in_use() const { return in_use_.load(); }

  /// One connection's part of the total, given back when destroyed.
  class Share {
   public:
    explicit Share(MessageMemory& pool = process()) : pool_(&pool) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { resize(0); }

    /// Makes this part `bytes`; false, and the part unchanged, when growing to it would
    /// take the total over the bound. Shrinking always succeeds.
    bool resize(std::size_t bytes);
    std::size_t bytes() const { return bytes_; }

   private:
    MessageMemory* pool_;
    std::size_t bytes_ = 0;
  };

 private:
  std::atomic<std::size_t> in_use_{0};
  std::atomic<std::size_t> limit_;
};

}  // namespace valdrin::ws
