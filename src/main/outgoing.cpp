/*
 * Turns each outgoing hub message into JSON text. Each variant has a to_json overload that wraps
 * its payload in a type/payload envelope, and serialize_outgoing picks the overload by visiting
 * the variant.
 */
#include "main/outgoing.hpp"

#include "main/json_write.hpp"

namespace valdrin {

namespace {

using nlohmann::ordered_json;

// ordered_json keeps insertion order, so type precedes payload and the payload keys stay in the
// order they are set.
ordered_json hub_message(const char* type, ordered_json payload) {
  ordered_json msg;
  msg["type"] = type;
  msg["payload"] = std::move(payload);
  return msg;
}

ordered_json to_json(const RunningTimeMsg& m) {
  return hub_message("runningTime", {{"time", m.time}, {"ticks", m.ticks}});
}

ordered_json to_json(const PulseMsg& m) {
  ordered_json p;
  p["timeTicks"] = m.time_ticks;
  p["node"] = m.node;
  p["resends"] = m.resends;
  p["batteryLevel"] = m.battery_level;
  p["RSSI"] = m.rssi;
  // Absent channel and input are left out, never written as null.
  if (m.channel) p["channel"] = *m.channel;
  if (m.input) p["input"] = *m.input;
  return hub_message("pulse", std::move(p));
}

ordered_json to_json(const SerialMsg& m) {
  return hub_message("serial", {{"len", m.len}, {"ascii", m.ascii}, {"hex", m.hex}});
}

}  // namespace

std::string serialize_outgoing(const Outgoing& msg) {
  return std::visit([](const auto& m) { return to_json_text(to_json(m)); }, msg);
}

}  // namespace valdrin
