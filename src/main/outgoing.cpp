#include "main/outgoing.hpp"

#include "main/json_text.hpp"

#include <charconv>
#include <string_view>

namespace valdrin {

namespace {

// Each text is written as its fixed parts, keys and punctuation as they stand, with the
// values between them, into one string reserved at its exact size.

struct Number {
  explicit Number(std::uint64_t v) : size(static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits)) {}
  char digits[20];
  std::size_t size;
};

void append(std::string& out, const Number& n) { out.append(n.digits, n.size); }

std::string serialize(const RunningTimeMsg& m) {
  constexpr std::string_view kHead = R"({"type":"runningTime","payload":{"time":)";
  constexpr std::string_view kTicks = R"(,"ticks":)";
  const Number ticks(m.ticks);
  std::string out;
  out.reserve(kHead.size() + json_text::string_size(m.time) + kTicks.size() + ticks.size + 2);
  out += kHead;
  json_text::append_string(out, m.time);
  out += kTicks;
  append(out, ticks);
  out += "}}";
  return out;
}

std::string serialize(const PulseMsg& m) {
  constexpr std::string_view kHead = R"({"type":"pulse","payload":{"timeTicks":)";
  constexpr std::string_view kNode = R"(,"node":)";
  constexpr std::string_view kResends = R"(,"resends":)";
  constexpr std::string_view kBattery = R"(,"batteryLevel":)";
  constexpr std::string_view kRssi = R"(,"RSSI":)";
  constexpr std::string_view kChannel = R"(,"channel":)";
  constexpr std::string_view kInput = R"(,"input":)";
  const Number ticks(m.time_ticks);
  const Number channel(m.channel.value_or(0));
  const Number input(m.input.value_or(0));
  std::string out;
  out.reserve(kHead.size() + ticks.size + kNode.size() + json_text::string_size(m.node) + kResends.size() +
              json_text::string_size(m.resends) + kBattery.size() + json_text::string_size(m.battery_level) +
              kRssi.size() + json_text::string_size(m.rssi) + (m.channel ? kChannel.size() + channel.size : 0) +
              (m.input ? kInput.size() + input.size : 0) + 2);
  out += kHead;
  append(out, ticks);
  out += kNode;
  json_text::append_string(out, m.node);
  out += kResends;
  json_text::append_string(out, m.resends);
  out += kBattery;
  json_text::append_string(out, m.battery_level);
  out += kRssi;
  json_text::append_string(out, m.rssi);
  // Absent channel and input are left out, never written as null.
  if (m.channel) {
    out += kChannel;
    append(out, channel);
  }
  if (m.input) {
    out += kInput;
    append(out, input);
  }
  out += "}}";
  return out;
}

std::string serialize(const SerialMsg& m) {
  constexpr std::string_view kHead = R"({"type":"serial","payload":{"len":)";
  constexpr std::string_view kAscii = R"(,"ascii":)";
  constexpr std::string_view kHex = R"(,"hex":)";
  const Number len(m.len);
  std::string out;
  out.reserve(kHead.size() + len.size + kAscii.size() + json_text::string_size(m.ascii) + kHex.size() +
              json_text::string_size(m.hex) + 2);
  out += kHead;
  append(out, len);
  out += kAscii;
  json_text::append_string(out, m.ascii);
  out += kHex;
  json_text::append_string(out, m.hex);
  out += "}}";
  return out;
}

}  // namespace

std::string serialize_outgoing(const Outgoing& msg) {
  return std::visit([](const auto& m) { return serialize(m); }, msg);
}

}  // namespace valdrin
