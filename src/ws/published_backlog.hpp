#pragma once
// What one client has published that the hub still holds for a receiver: each text is
// counted until its last copy is gone (taken and sent by every receiver, or lost to a
// lag). Beyond the bounds the client's connection stops reading, so that a client that
// floods the hub goes at the pace of the readers instead of pushing them more than the
// hub's capacity behind; it reads again once the backlog is down to half.
#include "main/hub.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace valdrin::ws {

class PublishedBacklog : public std::enable_shared_from_this<PublishedBacklog> {
 public:
  struct Bounds {
    /// A quarter of the hub's capacity and of its byte bound: several flooding clients
    /// together still leave the readers room.
    std::size_t texts = WsHub::kCapacity / 4;
    std::size_t bytes = WsHub::kByteLimit / 4;
  };
  PublishedBacklog() : PublishedBacklog(Bounds{}) {}
  explicit PublishedBacklog(Bounds bounds) : bounds_(bounds) {}

  /// The text, counted until its last copy is gone.
  HubText track(std::string text);

  /// False while within the bounds. True when beyond them: a copy of `resume` is then
  /// called once, on the thread that lets go of the text that brings the backlog down
  /// to half.
  bool over(const std::function<void()>& resume);

  std::size_t texts() const;
  std::size_t bytes() const;

 private:
  void release(std::size_t size);

  Bounds bounds_;
  mutable std::mutex mutex_;
  std::size_t texts_ = 0;
  std::size_t bytes_ = 0;
  std::function<void()> resume_;
};

}  // namespace valdrin::ws
