/*
 * Turns each way of answering a forwarded call into one reply frame for the call's id and hands it
 * to send_. The atomic answered_ flag lets only the first answer through, whichever thread gives
 * it, and the destructor rejects when no answer came.
 */
#include "main/channel_responder.hpp"

#include "main/json_write.hpp"

#include <nlohmann/json.hpp>

namespace valdrin {

ChannelResponder::~ChannelResponder() {
  if (!answered_.load()) reject("the command ended without an answer");
}

void ChannelResponder::resolve(const nlohmann::json& value) {
  if (!answered_.exchange(true)) answer(ChannelReply::Kind::value, to_json_text(value));
}

void ChannelResponder::resolve_text(JsonText value) {
  if (!answered_.exchange(true)) answer(ChannelReply::Kind::value, std::move(value.text));
}

void ChannelResponder::reject(const nlohmann::json& error) {
  if (!answered_.exchange(true)) answer(ChannelReply::Kind::error, to_json_text(error));
}

void ChannelResponder::not_handled() {
  if (!answered_.exchange(true)) answer(ChannelReply::Kind::not_handled, {});
}

void ChannelResponder::answer(ChannelReply::Kind kind, std::string body) {
  send_(encode_reply(id_, kind, body));
}

}  // namespace valdrin
