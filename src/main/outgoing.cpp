#include "main/outgoing.hpp"

#include "main/json_text.hpp"

#include <charconv>
#include <string_view>

namespace valdrin {

namespace {

// Each text is written as its fixed parts, keys and punctuation as they stand, with the
// values between them; serialize_outgoing reserves its exact size first.

struct Number {
  explicit Number(std::uint64_t v)
      : size(static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits)) {}
  char digits[20];
  std::size_t size;
};

void append(std::string& out, const Number& n) { out.append(n.digits, n.size); }

constexpr std::string_view kTimeHead = R"({"type":"runningTime","payload":{"time":)";
constexpr std::string_view kTicks = R"(,"ticks":)";

constexpr std::string_view kPulseHead = R"({"type":"pulse","payload":{"timeTicks":)";
constexpr std::string_view kNode = R"(,"node":)";
constexpr std::string_view kResends = R"(,"resends":)";
constexpr std::string_view kBattery = R"(,"batteryLevel":)";
constexpr std::string_view kRssi = R"(,"RSSI":)";
constexpr std::string_view kChannel = R"(,"channel":)";
constexpr std::string_view kInput = R"(,"input":)";

constexpr std::string_view kSerialHead = R"({"type":"serial","payload":{"len":)";
constexpr std::string_view kAscii = R"(,"ascii":)";
constexpr std::string_view kHex = R"(,"hex":)";

constexpr std::string_view kTail = "}}";

std::size_t text_size(const RunningTimeMsg& m) {
  return kTimeHead.size() + json_text::string_size(m.time) + kTicks.size() + Number(m.ticks).size + kTail.size();
}

std::size_t text_size(const PulseMsg& m) {
  return kPulseHead.size() + Number(m.time_ticks).size + kNode.size() + json_text::string_size(m.node) +
         kResends.size() + json_text::string_size(m.resends) + kBattery.size() +
         json_text::string_size(m.battery_level) + kRssi.size() + json_text::string_size(m.rssi) +
         (m.channel ? kChannel.size() + Number(*m.channel).size : 0) +
         (m.input ? kInput.size() + Number(*m.input).size : 0) + kTail.size();
}

std::size_t text_size(const SerialMsg& m) {
  return kSerialHead.size() + Number(m.len).size + kAscii.size() + json_text::string_size(m.ascii) + kHex.size() +
         json_text::string_size(m.hex) + kTail.size();
}

}  // namespace

void append_outgoing(std::string& out, const RunningTimeMsg& m) {
  out += kTimeHead;
  json_text::append_string(out, m.time);
  out += kTicks;
  append(out, Number(m.ticks));
  out += kTail;
}

void append_outgoing(std::string& out, const PulseMsg& m) {
  out += kPulseHead;
  append(out, Number(m.time_ticks));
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
    append(out, Number(*m.channel));
  }
  if (m.input) {
    out += kInput;
    append(out, Number(*m.input));
  }
  out += kTail;
}

void append_outgoing(std::string& out, const SerialMsg& m) {
  out += kSerialHead;
  append(out, Number(m.len));
  out += kAscii;
  json_text::append_string(out, m.ascii);
  out += kHex;
  json_text::append_string(out, m.hex);
  out += kTail;
}

std::string serialize_outgoing(const Outgoing& msg) {
  return std::visit(
      [](const auto& m) {
        std::string out;
        out.reserve(text_size(m));
        append_outgoing(out, m);
        return out;
      },
      msg);
}

}  // namespace valdrin
