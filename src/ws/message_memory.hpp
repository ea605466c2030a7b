#pragma once
// The memory that all WebSocket connections together may hold for what their clients
// sent and the server has not finished with: messages not yet whole, and the echo
// route's answers not yet written. Each connection's own size limit bounds it alone;
// this bounds them together. When a connection needs more than is left, the connection
// that has held memory longest gives way, closed with 1013 (try again later): a client
// that holds unfinished messages costs its own connections, not another client's text
// that passes in an instant. When the one in need is that one, it is refused itself.
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace valdrin::ws {

class MessageMemory {
 public:
  static constexpr std::size_t kDefaultLimit = 64 * 1024 * 1024;

  explicit MessageMemory(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  /// The one of the process, for every connection.
  static MessageMemory& process();

  void set_limit(std::size_t bytes);
  std::size_t in_use() const;

  /// One connection's part of the total, given back when destroyed.
  class Share {
   public:
    explicit Share(MessageMemory& pool = process()) : pool_(&pool) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

    /// Called when this part is taken back to make room for another connection's: its
    /// connection is to close. It runs on the thread of the connection in need, outside
    /// the pool's lock, once; from then on this part only shrinks.
    void on_refused(std::function<void()> refused);

    /// Makes this part `bytes`. Growing beyond the bound takes back the part that has
    /// been held longest, as often as needed; false, and the part unchanged, when that
    /// is this one, or when this part was taken back before. Shrinking always succeeds.
    bool resize(std::size_t bytes);
    std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

   private:
    friend class MessageMemory;
    MessageMemory* pool_;
    std::atomic<std::size_t> bytes_{0};
    // Guarded by the pool's lock.
    std::uint64_t since_ = 0;  // the pool's count when this part last began to hold memory
    bool refused_ = false;
    std::function<void()> refused_call_;
  };

 private:
  bool resize(Share& share, std::size_t bytes, std::function<void()>& refused);
  void hold(Share& share, std::size_t bytes);

  mutable std::mutex mutex_;
  std::size_t in_use_ = 0;
  std::size_t limit_;
  std::uint64_t holds_begun_ = 0;
  std::map<std::uint64_t, Share*> holders_;  // the parts holding memory, longest held first
};

}  // namespace valdrin::ws
