/*
 * Formats an FDS time record as one text line. It writes into a fixed buffer on the stack through
 * two helpers that return the new end, then appends the buffer to the caller's string in one step.
 * format_fds_line does the same, starting from an empty string.
 */
#include "fdsbin/time_record.hpp"

#include <cstring>
#include <string_view>

namespace valdrin::fdsbin {

namespace {

// Writes v in decimal with at least `width` digits at p; returns the end.
char* put_number(char* p, long v, int width = 1) {
  // A negative value is written as a sign and then its magnitude. The width counts digits only, so
  // -5 at width 2 gives "-05".
  if (v < 0) *p++ = '-';
  unsigned long u = static_cast<unsigned long>(v < 0 ? -v : v);
  int digits = 1;
  // Counting digits first lets them be filled from the end backwards: 789 has 3 digits, written 9,
  // 8, 7 into p[2], p[1], p[0].
  for (unsigned long t = u; t >= 10; t /= 10) ++digits;
  for (int pad = width - digits; pad > 0; --pad) *p++ = '0';
  char* const end = p + digits;
  for (char* q = end; q != p; u /= 10) *--q = static_cast<char>('0' + u % 10);
  return end;
}

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

}  // namespace

std::string format_fds_line(const FdsTimeRecord& r, std::uint8_t source) {
  std::string out;
  append_fds_line(out, r, source);
  return out;
}

void append_fds_line(std::string& out, const FdsTimeRecord& r, std::uint8_t source) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kSep = " \u2022 ";
  // Written into a buffer on the stack that holds the longest text (about 130 bytes),
  // then appended at once.
  char buf[192];
  char* p = put(buf, "[FDS] id=");
  p = put_number(p, r.id);
  p = put(p, kSep);
  p = put(p, "day=");
  p = put_number(p, r.day);
  p = put(p, kSep);
  // Seconds of the day are split into hours, minutes and seconds: 45296 gives 12:34:56. The % 24
  // keeps the hour below 24 when seconds reach a day or more.
  p = put_number(p, r.seconds / 3600 % 24, 2);
  *p++ = ':';
  p = put_number(p, r.seconds / 60 % 60, 2);
  *p++ = ':';
  p = put_number(p, r.seconds % 60, 2);
  *p++ = '.';
  // Milliseconds are padded to three digits: 7 prints as 007.
  p = put_number(p, r.millis, 3);
  p = put(p, kSep);
  p = put(p, "src=");
  p = put_number(p, source);
  p = put(p, " (in=");
  p = put_number(p, r.input);
  p = put(p, ", ch=");
  p = put_number(p, source);
  p = put(p, ")");
  p = put(p, kSep);
  p = put(p, "rssi=");
  p = put_number(p, r.rssi);
  p = put(p, kSep);
  p = put(p, "seq=0x");
  // seq is written as four upper-case hex digits, highest nibble first, so 0x0102 prints as 0102.
  for (int shift = 12; shift >= 0; shift -= 4) *p++ = kHex[(r.seq >> shift) & 0xF];
  p = put(p, kSep);
  p = put(p, "bib=");
  p = put_number(p, r.bib);
  out.append(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace valdrin::fdsbin
