#pragma once
// The core's side of the command channel: a call that came from the window process is
// answered back over the channel, from whichever thread the command answers on.
#include "main/command_call.hpp"
#include "main/command_channel.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace valdrin {

class ChannelResponder final : public CommandResponder {
 public:
  /// Hands a whole frame to the channel; from any thread, and never waits on the peer.
  using Send = std::function<void(std::string frame)>;

  ChannelResponder(std::uint64_t id, Send send) : id_(id), send_(std::move(send)) {}
  /// Answers with an error when nobody did, so that the page does not wait for ever.
  ~ChannelResponder() override;

  void resolve(const nlohmann::json& value) override;
  /// The text goes on as it stands: a long answer is not parsed to be written again.
  void resolve_text(JsonText value) override;
  void reject(const nlohmann::json& error) override;
  /// No command of the program has the call's name: the window answers "not found".
  void not_handled();

 private:
  void answer(ChannelReply::Kind kind, std::string body);

  std::uint64_t id_;
  Send send_;
  std::atomic<bool> answered_{false};
};

}  // namespace valdrin
