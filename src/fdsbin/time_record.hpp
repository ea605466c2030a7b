#pragma once
// A decoded FDS time record and its one-line text.
#include <cstdint>
#include <string>

namespace valdrin::fdsbin {

/// Byte 10 of a time record read as the battery status (the same byte is also the low
/// byte of micros).
struct BatteryStatus {
  std::uint8_t level = 0;  // bits 0-3: 0 to 15
  bool usb_power = false;  // bit 4
  bool charging = false;   // bit 5
  friend bool operator==(const BatteryStatus&, const BatteryStatus&) = default;
};

struct FdsTimeRecord {
  std::uint8_t id = 0;
  std::uint32_t seconds = 0;  // seconds of the day
  std::uint16_t day = 0;      // whole days since 2001-01-01
  std::uint16_t millis = 0;   // 12 bits used
  std::uint16_t micros = 0;   // 12 bits used
  std::uint8_t source = 0;    // node that saw the impulse
  std::uint16_t seq = 0;
  std::uint16_t bib = 0;
  std::uint8_t input = 0;
  std::int8_t rssi = 0;
  BatteryStatus battery;
  friend bool operator==(const FdsTimeRecord&, const FdsTimeRecord&) = default;
};

/// "[FDS] id=129 • day=9131 • 12:34:56.789 • src=3 (in=1, ch=3) • rssi=-67 •
/// seq=0x0102 • bib=57". The source is given apart and fills both src and ch.
std::string format_fds_line(const FdsTimeRecord& r, std::uint8_t source);
/// format_fds_line appended to out.
void append_fds_line(std::string& out, const FdsTimeRecord& r, std::uint8_t source);

}  // namespace valdrin::fdsbin
