/*
 * Encodes and decodes the channel's frames. frame() prefixes a compact JSON header, a line feed
 * and the body with a 4-byte big-endian length, and the three encoders build their headers on it.
 * On the way in, FrameSplitter cuts stream bytes into payloads, split() separates the header from
 * the body, and parse_window_message or parse_reply check the header's fields. Malformed input
 * yields an error text rather than an exception.
 */
#include "main/command_channel.hpp"

#include "main/json_write.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace valdrin {

namespace {

constexpr std::size_t kLengthBytes = 4;

const char* answer_name(ChannelReply::Kind kind) {
  switch (kind) {
    case ChannelReply::Kind::value: return "value";
    case ChannelReply::Kind::error: return "error";
    case ChannelReply::Kind::not_handled: return "not handled";
  }
  return "";
}

std::string frame(const nlohmann::ordered_json& header, std::string_view body) {
  const std::string head = to_json_text(header);
  const std::size_t length = head.size() + 1 + body.size();
  // The length counts the header, the line feed and the body, but not the 4 length bytes: header
  // {"failed":"x"} (14 bytes) with an empty body gives 15.
  if (length > kMaxChannelFrame) throw std::length_error("a channel message of " + std::to_string(length) + " bytes");
  std::string out;
  out.reserve(kLengthBytes + length);
  // Big-endian, most significant byte first: a length of 15 is written as 00 00 00 0F.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
  out.append(head).push_back('\n');
  out.append(body);
  return out;
}

struct Split {
  nlohmann::ordered_json header;
  std::string_view body;
};

std::variant<Split, std::string> split(std::string_view payload) {
  const auto end = payload.find('\n');
  if (end == std::string_view::npos) return std::string("not a channel message: no header line");
  // Parsing without exceptions: bad JSON gives a discarded value, which is_object() then rejects.
  auto header = nlohmann::ordered_json::parse(payload.substr(0, end), nullptr, false);
  if (!header.is_object()) return std::string("not a channel message: the header is no JSON object");
  return Split{std::move(header), payload.substr(end + 1)};
}

std::optional<std::uint64_t> id_of(const nlohmann::ordered_json& header) {
  const auto id = header.find("id");
  // Only ids stored unsigned count, so a negative or fractional id is refused.
  if (id == header.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

std::optional<std::string> text_of(const nlohmann::ordered_json& header, const char* key) {
  const auto it = header.find(key);
  if (it == header.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string encode_request(std::uint64_t id, std::string_view cmd, std::string_view window,
                           std::string_view args_json) {
  nlohmann::ordered_json header;
  header["id"] = id;
  header["cmd"] = cmd;
  header["window"] = window;
  return frame(header, args_json);
}

std::string encode_reply(std::uint64_t id, ChannelReply::Kind kind, std::string_view body) {
  nlohmann::ordered_json header;
  header["id"] = id;
  header["answer"] = answer_name(kind);
  // Any body given with not_handled is dropped.
  if (kind == ChannelReply::Kind::not_handled) body = {};
  // What is left for the body once the header and its line feed are in.
  if (body.size() > kMaxChannelFrame - to_json_text(header).size() - 1) {
    header["answer"] = answer_name(ChannelReply::Kind::error);
    return frame(header, to_json_text(nlohmann::json("the answer is too large for the window: " +
                                                     std::to_string(body.size()) + " bytes")));
  }
  return frame(header, body);
}

std::string encode_failure(std::string_view message) {
  nlohmann::ordered_json header;
  header["failed"] = message;
  return frame(header, {});
}

std::variant<ChannelRequest, ChannelFailure, std::string> parse_window_message(std::string_view payload) {
  auto parts = split(payload);
  if (auto* error = std::get_if<std::string>(&parts)) return std::move(*error);
  const auto& [header, body] = std::get<Split>(parts);
  // A "failed" key takes precedence over every other field in the header.
  if (auto failed = text_of(header, "failed")) return ChannelFailure{std::move(*failed)};
  ChannelRequest request;
  const auto id = id_of(header);
  auto cmd = text_of(header, "cmd");
  auto window = text_of(header, "window");
  if (!id || !cmd || !window) return std::string("not a channel request: it needs an id, a cmd and a window");
  auto args = nlohmann::ordered_json::parse(body, nullptr, false);
  if (!args.is_object()) return "not a channel request: the arguments of " + *cmd + " are no JSON object";
  request.id = *id;
  request.cmd = std::move(*cmd);
  request.window = std::move(*window);
  request.args = std::make_shared<const nlohmann::ordered_json>(std::move(args));
  return request;
}

std::variant<ChannelReply, std::string> parse_reply(std::string_view payload) {
  auto parts = split(payload);
  if (auto* error = std::get_if<std::string>(&parts)) return std::move(*error);
  const auto& [header, body] = std::get<Split>(parts);
  const auto id = id_of(header);
  const auto answer = text_of(header, "answer");
  if (!id || !answer) return std::string("not a channel reply: it needs an id and an answer");
  ChannelReply reply;
  reply.id = *id;
  // not_handled returns at once with no body; value and error must carry a non-empty body.
  if (*answer == answer_name(ChannelReply::Kind::value))
    reply.kind = ChannelReply::Kind::value;
  else if (*answer == answer_name(ChannelReply::Kind::error))
    reply.kind = ChannelReply::Kind::error;
  else if (*answer == answer_name(ChannelReply::Kind::not_handled))
    return ChannelReply{*id, ChannelReply::Kind::not_handled, {}};
  else
    return "not a channel reply: unknown answer " + *answer;
  if (body.empty()) return std::string("not a channel reply: an empty ") + answer_name(reply.kind);
  reply.body = std::string(body);
  return reply;
}

void FrameSplitter::feed(std::string_view bytes) {
  if (broken_) return;
  // Drop what has been read once it is most of the buffer, so that many small frames
  // do not move the rest again and again.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string> FrameSplitter::next() {
  // The 4 length bytes are needed first; a partial prefix waits for more input.
  if (broken_ || buffer_.size() - start_ < kLengthBytes) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    length = (length << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  // A length above the limit cannot be recovered from: the buffer is dropped, and later feeds are
  // ignored.
  if (length > kMaxChannelFrame) {
    broken_ = true;
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  if (buffer_.size() - start_ - kLengthBytes < length) return std::nullopt;
  std::string payload = buffer_.substr(start_ + kLengthBytes, length);
  start_ += kLengthBytes + length;
  // When the whole buffer is consumed it is reset here, rather than waiting for feed() to compact
  // it.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return payload;
}

}  // namespace valdrin
