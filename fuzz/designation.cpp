// parse_designation on any line text: its result must keep its own rules (label and
// node agree with the channel), and its shortcut must agree with the full reading.
#include "device/designation.hpp"
#include "main/unicode_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace valdrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = unicode::to_valid_utf8({reinterpret_cast<const char*>(data), size});
  const auto d = device::parse_designation(text);
  if (d != device::parse_designation_upper_cased(text)) std::abort();
  if (d && !device::may_hold_designation({reinterpret_cast<const char*>(data), size})) std::abort();
  if (!d) return 0;
  const std::string number = std::to_string(d->channel);
  if (d->label == number) {
    if (d->channel < 1 || d->channel > 8 || d->node != d->channel) std::abort();
  } else if (d->label == "C" + number) {
    if (d->channel == 0 || d->node != (d->channel == 1 ? 3 : d->channel == 2 ? 4 : 5)) std::abort();
  } else if (d->label == "M" + number) {
    if ((d->channel != 1 && d->channel != 2) || d->node != d->channel) std::abort();
  } else {
    std::abort();
  }
  return 0;
}
