#pragma once
// Device traffic for protocol tests: byte strings written as hex dumps, and the example
// time record.
#include "fdsbin/time_record.hpp"

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace valdrin::test {

using Bytes = std::vector<std::uint8_t>;

/// "10 02 0A" -> {0x10, 0x02, 0x0A}.
inline Bytes hex(std::string_view text) {
  Bytes out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

/// The time record of the device's documentation: source 3, input 1, rssi -67, battery
/// status 0xA5, day 9131, 12:34:56.789, micros 677, seq 0x0102, bib 57.
inline Bytes example_time_record() {
  return hex("10 02 00 00 81 00 F0 B0 00 00 AB 23 15 23 A5 03 02 01 39 00 00 01 BD 10 03 F0 C9");
}

/// example_time_record() as decoded.
inline fdsbin::FdsTimeRecord example_record_fields() {
  fdsbin::FdsTimeRecord r;
  r.id = 0x81;
  r.seconds = 45296;
  r.day = 9131;
  r.millis = 789;
  r.micros = 677;
  r.source = 3;
  r.seq = 0x0102;
  r.bib = 57;
  r.input = 1;
  r.rssi = -67;
  r.battery = {5, false, true};
  return r;
}

}  // namespace valdrin::test
