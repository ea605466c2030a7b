/*
 * Sends each page call to the core as a request frame tagged with a fresh id and parks the call in
 * a map under that id. answer() later takes the call back out by the reply's id and resolves or
 * rejects it. One mutex guards the id counter and the map; frames are sent and calls answered
 * outside it.
 */
#include "main/command_forwarder.hpp"

#include "main/command_channel.hpp"
#include "main/command_dispatch.hpp"
#include "main/json_write.hpp"

#include <nlohmann/json.hpp>

#include <variant>

namespace valdrin {

bool CommandForwarder::forward(CommandCall call) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  std::string frame;
  // If the call cannot be encoded, it is rejected here and never parked, so no reply is ever
  // awaited for it.
  try {
    frame = encode_request(id, call.name, call.window, call.args ? to_json_text(*call.args) : std::string("{}"));
  } catch (const std::exception& e) {
    call.responder->reject(std::string("the command cannot reach the program: ") + e.what());
    return true;
  }
  {
    // Kept before the call goes, so that no answer can come back before its call is known.
    std::lock_guard lock(mutex_);
    waiting_.emplace(id, std::move(call));
  }
  send_(std::move(frame));
  return true;
}

std::optional<std::string> CommandForwarder::answer(std::string_view payload) {
  auto parsed = parse_reply(payload);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  auto& reply = std::get<ChannelReply>(parsed);
  CommandCall call;
  {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(reply.id);
    if (it == waiting_.end()) return "a reply to no waiting call: " + std::to_string(reply.id);
    call = std::move(it->second);
    waiting_.erase(it);
  }
  switch (reply.kind) {
    case ChannelReply::Kind::value:
      call.responder->resolve_text(JsonText{std::move(reply.body)});
      break;
    case ChannelReply::Kind::error: {
      auto error = nlohmann::json::parse(reply.body, nullptr, false);
      // An error body that is not valid JSON is answered as a JSON string holding its raw text.
      call.responder->reject(error.is_discarded() ? nlohmann::json(reply.body) : error);
      break;
    }
    case ChannelReply::Kind::not_handled:
      reject_not_found(call);
      break;
  }
  return std::nullopt;
}

std::size_t CommandForwarder::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace valdrin
