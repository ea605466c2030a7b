/*
 * Turns software-trigger commands arriving on the hub into synthetic pulses. The listener
 * coroutine reads every hub message and passes it to answer_trigger. answer_trigger parses the
 * message with trigger_node, counts the pulse in Shared under its mutex when node_number yields a
 * number, and serialises a PulseMsg, which the listener publishes back on the hub.
 */
#include "main/trigger_listener.hpp"

#include "main/app_log.hpp"
#include "main/clock.hpp"
#include "main/json_read.hpp"
#include "main/log_throttle.hpp"
#include "main/runtime.hpp"
#include "main/outgoing.hpp"
#include "main/unicode_text.hpp"

namespace valdrin {

namespace {

bool is_trigger_word(std::string_view s) {
  constexpr std::string_view kWord = "trigger";
  // Matches only the exact word with ASCII case ignored: "Trigger" and "TRIGGER" pass, while
  // "triggers" fails on length.
  if (s.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> trigger_node(std::string_view hub_text) {
  const auto msg = json_read::parse(hub_text);
  if (!msg) return std::nullopt;
  const auto type = json_read::text(json_read::member(*msg, "type"));
  if (type != "cmd") return std::nullopt;
  const auto* payload = json_read::member(*msg, "payload");
  if (!payload) return std::nullopt;
  const auto cmd = json_read::text(json_read::member(*payload, "cmd"));
  if (!cmd || !is_trigger_word(*cmd)) return std::nullopt;
  const auto* node = json_read::member(*payload, "node");
  // A text node is kept as written and a numeric one becomes its decimal digits, so 3 and "3" give
  // the same node.
  if (auto t = json_read::text(node)) return t;
  if (auto n = json_read::u64(node)) return std::to_string(*n);
  return std::nullopt;
}

std::optional<unsigned> node_number(std::string_view node_text) {
  auto s = unicode::trim(node_text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit so the value never overflows: " +07" gives 7, and "300" is refused
    // at its third digit.
    if (value > 255) return std::nullopt;
  }
  return value;
}

std::optional<std::string> answer_trigger(std::string_view hub_text, SharedState& shared, std::uint64_t now_ticks) {
  auto node = trigger_node(hub_text);
  if (!node) return std::nullopt;
  // Stays 1 when the node text is no number or when count_pulse refuses it, as it does for node 0
  // or 9.
  std::uint32_t resends = 1;
  if (auto n = node_number(*node)) {
    std::lock_guard lock(shared.mutex);
    if (auto count = shared.data.count_pulse(*n)) resends = *count;
  }
  return serialize_outgoing(PulseMsg{now_ticks, std::move(*node), std::to_string(resends), "5", "95", {}, {}});
}

namespace {

ThrottledLog& lag_log() {
  // Created once on first use and never freed, so every call goes through the same throttled log.
  static auto* log = new ThrottledLog(app_log::get("valdrin"), "lag warnings", 5, task_runtime().executor());
  return *log;
}

}  // namespace

asio::awaitable<void> run_trigger_listener(std::shared_ptr<WsHub> hub, SharedRef shared) {
  // In-process: clients wait for it, and no lag costs it a client's command.
  auto receiver = hub->subscribe_in_process();
  for (;;) {
    auto r = co_await receiver.receive();
    if (auto* lag = std::get_if<HubLagged>(&r)) {
      lag_log().warn(fmt::format("⚠️ software-trigger listener fell behind the hub: {} messages missed", lag->missed));
      continue;
    }
    // A closed hub is the only way out of the loop.
    if (std::holds_alternative<HubClosed>(r)) co_return;
    // The lock is released inside answer_trigger: nobody publishes while holding it.
    if (auto pulse = answer_trigger(*std::get<HubText>(r), *shared, now_time_ticks())) hub->publish(std::move(*pulse), HubKeep::passage_log);
  }
}

}  // namespace valdrin
