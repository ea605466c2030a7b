#include "fdsbin/time_record.hpp"

#include <cstdio>

namespace valdrin::fdsbin {

std::string format_fds_line(const FdsTimeRecord& r, std::uint8_t source) {
  char buf[160];
  const int n = std::snprintf(
      buf, sizeof buf,
      "[FDS] id=%u \u2022 day=%u \u2022 %02u:%02u:%02u.%03u \u2022 src=%u (in=%u, ch=%u) \u2022 rssi=%d "
      "\u2022 seq=0x%04X \u2022 bib=%u",
      unsigned{r.id}, unsigned{r.day}, unsigned(r.seconds / 3600 % 24), unsigned(r.seconds / 60 % 60),
      unsigned(r.seconds % 60), unsigned{r.millis}, unsigned{source}, unsigned{r.input}, unsigned{source},
      int{r.rssi}, unsigned{r.seq}, unsigned{r.bib});
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace valdrin::fdsbin
