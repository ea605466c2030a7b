#include "main/outgoing.hpp"

#include "main/json_text.hpp"

namespace valdrin {

namespace {

void write_payload(std::string& out, const RunningTimeMsg& m) {
  json_text::ObjectWriter(out).field("time", m.time).field("ticks", m.ticks).close();
}

void write_payload(std::string& out, const PulseMsg& m) {
  json_text::ObjectWriter w(out);
  w.field("timeTicks", m.time_ticks)
      .field("node", m.node)
      .field("resends", m.resends)
      .field("batteryLevel", m.battery_level)
      .field("RSSI", m.rssi);
  if (m.channel) w.field("channel", std::uint64_t{*m.channel});
  if (m.input) w.field("input", std::uint64_t{*m.input});
  w.close();
}

void write_payload(std::string& out, const SerialMsg& m) {
  json_text::ObjectWriter(out).field("len", m.len).field("ascii", m.ascii).field("hex", m.hex).close();
}

constexpr const char* type_name(const RunningTimeMsg&) { return "runningTime"; }
constexpr const char* type_name(const PulseMsg&) { return "pulse"; }
constexpr const char* type_name(const SerialMsg&) { return "serial"; }

}  // namespace

std::string serialize_outgoing(const Outgoing& msg) {
  std::string out;
  out.reserve(160);
  std::visit(
      [&](const auto& m) {
        json_text::ObjectWriter w(out);
        w.field("type", type_name(m)).key("payload");
        write_payload(out, m);
        w.close();
      },
      msg);
  return out;
}

}  // namespace valdrin
