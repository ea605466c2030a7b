#pragma once
// SerialState: the open device port's write handle behind its own mutex; empty while
// no connector runs. Unlike Shared's, this lock records failure: when an exception
// leaves a holder, the lock is marked poisoned and every later holder is refused.
#include "platform/serial_port.hpp"

#include <exception>
#include <mutex>
#include <optional>

namespace valdrin {

class SerialState {
 public:
  /// Holds the lock, unless the lock is poisoned: then it is released at once and the
  /// guard tests false. Marks the lock poisoned when destroyed by an exception's unwinding.
  class Guard {
   public:
    explicit Guard(SerialState& s) : state_(s), lock_(s.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (s.poisoned_) lock_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_.poisoned_ = true;
    }
    explicit operator bool() const { return lock_.owns_lock(); }
    /// Only while the guard tests true.
    std::optional<platform::SerialPort>& port() { return state_.port_; }

   private:
    SerialState& state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::optional<platform::SerialPort> port_;
};

inline constexpr const char* kSerialPoisonedText = "serial mutex poisoned";
inline constexpr const char* kSerialNotOpenText = "serial port not open";

}  // namespace valdrin
