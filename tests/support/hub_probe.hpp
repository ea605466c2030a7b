#pragma once
// A hub subscriber for tests: collects texts as they come, with a deadline.
#include "main/hub.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace valdrin::test {

class HubProbe {
 public:
  explicit HubProbe(WsHub& hub) : rx_(hub.subscribe()) {}

  /// The next text, or nullopt when none comes within the timeout.
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto r = rx_.try_receive();
      if (auto* t = std::get_if<HubText>(&r); t && *t) return **t;
      if (!std::holds_alternative<HubText>(r)) return std::nullopt;  // lagged or closed
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  /// The next text of the given hub type ("pulse", "serial", ...), skipping the others.
  std::optional<std::string> next_of(const std::string& type,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto text = next(left);
      if (!text) return std::nullopt;
      auto j = nlohmann::json::parse(*text, nullptr, false);
      if (j.is_object() && j.value("type", "") == type) return text;
    }
  }

  /// The next `count` texts; fewer when the timeout ends first.
  std::vector<std::string> next_n(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto text = next(left);
      if (!text) break;
      out.push_back(std::move(*text));
    }
    return out;
  }

  /// Every text published so far and not yet read, without waiting.
  std::vector<std::string> take_queued() {
    std::vector<std::string> out;
    for (;;) {
      auto r = rx_.try_receive();
      auto* t = std::get_if<HubText>(&r);
      if (!t || !*t) return out;
      out.push_back(**t);
    }
  }

  /// Every text that arrives within the window.
  std::vector<std::string> drain(std::chrono::milliseconds window) {
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = rx_.try_receive();
      if (auto* t = std::get_if<HubText>(&r); t && *t)
        out.push_back(**t);
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return out;
  }

 private:
  HubReceiver rx_;
};

}  // namespace valdrin::test
