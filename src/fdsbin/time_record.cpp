#include "fdsbin/time_record.hpp"

#include <charconv>

namespace valdrin::fdsbin {

namespace {

// Appends v in decimal with at least `width` digits.
void append_number(std::string& out, long v, int width = 1) {
  char buf[24];
  auto* end = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v).ptr;
  if (v < 0) out.push_back('-');
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out.push_back('0');
  out.append(buf, end);
}

}  // namespace

std::string format_fds_line(const FdsTimeRecord& r, std::uint8_t source) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kSep = " \u2022 ";
  std::string out;
  out.reserve(128);
  out += "[FDS] id=";
  append_number(out, r.id);
  out += kSep;
  out += "day=";
  append_number(out, r.day);
  out += kSep;
  append_number(out, r.seconds / 3600 % 24, 2);
  out.push_back(':');
  append_number(out, r.seconds / 60 % 60, 2);
  out.push_back(':');
  append_number(out, r.seconds % 60, 2);
  out.push_back('.');
  append_number(out, r.millis, 3);
  out += kSep;
  out += "src=";
  append_number(out, source);
  out += " (in=";
  append_number(out, r.input);
  out += ", ch=";
  append_number(out, source);
  out += ")";
  out += kSep;
  out += "rssi=";
  append_number(out, r.rssi);
  out += kSep;
  out += "seq=0x";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r.seq >> shift) & 0xF]);
  out += kSep;
  out += "bib=";
  append_number(out, r.bib);
  return out;
}

}  // namespace valdrin::fdsbin
