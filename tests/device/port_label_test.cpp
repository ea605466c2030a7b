#include "device/port_label.hpp"

#include <gtest/gtest.h>

namespace valdrin::device {
namespace {

TEST(NormalizePortName, ReadsTheNameOutOfLabelsAndPlainNames) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"com7", "COM7"},
      {"COM03", "COM03"},
      {"  COM12 [BUSY] \u00B7 USB Serial Device  ", "COM12"},
      {"cOm4 \u00B7 USB", "COM4"},
      {"USB Communications Port (COM5)", "USB Communications Port (COM5)"},  // first "com" is in a word
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/ttyUSB0 [BUSY] \u00B7 FT232R USB UART", "/dev/ttyUSB0"},
      {"/dev/ttyACM1 \u00B7 USB", "/dev/ttyACM1"},
      {"cu.usbserial-1410", "cu.usbserial-1410"},
      {"port ttyS0 here", "ttyS0"},
      {"\u00A0/dev/ttyS1\u2003[BUSY]", "/dev/ttyS1"},  // Unicode blanks split and trim
      {" COMX ", "COMX"},
      {"/dev/TTYUSB0", "/dev/TTYUSB0"},  // prefixes are lower case only: falls through to the trim
      {"/tmp/x/dev", "/tmp/x/dev"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_port_name(c.text), c.name) << '"' << c.text << '"';
}

TEST(PortLabel, PutsTheBusyMarkBeforeTheUsbProduct) {
  EXPECT_EQ(port_label("/dev/ttyS0", false, false, std::nullopt), "/dev/ttyS0");
  EXPECT_EQ(port_label("/dev/ttyS0", true, false, std::string("ignored")), "/dev/ttyS0 [BUSY]");
  EXPECT_EQ(port_label("/dev/ttyUSB0", false, true, std::string("FT232R USB UART")), "/dev/ttyUSB0 \u00B7 FT232R USB UART");
  EXPECT_EQ(port_label("/dev/ttyACM0", true, true, std::nullopt), "/dev/ttyACM0 [BUSY] \u00B7 USB");
  // A label reads back to its port.
  EXPECT_EQ(normalize_port_name(port_label("/dev/ttyACM0", true, true, std::nullopt)), "/dev/ttyACM0");
}

TEST(BusyDescription, MatchesTheRefusalTextsOfEachSystem) {
  const struct {
    const char* text;
    bool busy;
  } cases[] = {
      {"Access is denied.", true},
      {"Accesso negato.", true},
      {"Acceso denegado.", true},
      {"Permission denied", true},
      {"Device or resource busy", true},
      {"ACCESS IS DENIED", true},
      {"Zugriff verweigert", false},  // a system whose message holds none of the phrases
      {"No such file or directory", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_busy_description(c.text), c.busy) << c.text;
}

}  // namespace
}  // namespace valdrin::device
