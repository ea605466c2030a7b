// The command channel's reading side on any byte stream, cut where the input says: no
// input may crash it, every payload it cuts out stays within the limit, and whatever it
// reads as a request or a reply reads the same once written again.
#include "main/command_channel.hpp"
#include "main/json_write.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace valdrin;

namespace {

void check(const std::string& payload) {
  if (payload.size() > kMaxChannelFrame) std::abort();
  const auto message = parse_window_message(payload);
  if (const auto* request = std::get_if<ChannelRequest>(&message)) {
    const std::string again = encode_request(request->id, request->cmd, request->window, to_json_text(*request->args));
    FrameSplitter splitter;
    splitter.feed(again);
    const auto payload_again = splitter.next();
    if (!payload_again) std::abort();
    const auto reread = parse_window_message(*payload_again);
    const auto* r = std::get_if<ChannelRequest>(&reread);
    if (!r || r->id != request->id || r->cmd != request->cmd || r->window != request->window ||
        *r->args != *request->args)
      std::abort();
  }
  const auto reply = parse_reply(payload);
  if (const auto* r = std::get_if<ChannelReply>(&reply)) {
    FrameSplitter splitter;
    splitter.feed(encode_reply(r->id, r->kind, r->body));
    const auto payload_again = splitter.next();
    if (!payload_again) std::abort();
    const auto reread = parse_reply(*payload_again);
    const auto* again = std::get_if<ChannelReply>(&reread);
    if (!again || again->id != r->id || again->kind != r->kind || again->body != r->body) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the size of the pieces the stream comes in.
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  FrameSplitter splitter;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    splitter.feed(stream.substr(at, piece));
    while (auto payload = splitter.next()) check(*payload);
  }
  return 0;
}
