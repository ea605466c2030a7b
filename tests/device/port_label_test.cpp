#include "device/port_label.hpp"
#include "platform/serial_ports.hpp"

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
      // The device path wins over a "com" and digits in the product text.
      {"/dev/ttyUSB0 [BUSY] \u00B7 Telecom1 Adapter", "/dev/ttyUSB0"},
      {"ttyACM0 \u00B7 COM2 bridge", "ttyACM0"},
      {"Telecom1 Adapter", "COM1"},  // no device path: the "com" rule still reads it
      {"/dev/ttyACM1 \u00B7 USB", "/dev/ttyACM1"},
      {"cu.usbserial-1410", "cu.usbserial-1410"},
      {"port ttyS0 here", "ttyS0"},
      {"\u00A0/dev/ttyS1\u2003[BUSY]", "/dev/ttyS1"},  // Unicode blanks split and trim
      {" COMX ", "COMX"},
      {"/dev/TTYUSB0", "/dev/TTYUSB0"},  // prefixes are lower case only: falls through to the trim
      {"/tmp/x/dev", "/tmp/x/dev"},
      // A label starts with its device path, whatever the path: it wins over the rest.
      {"/dev/pts/77 [BUSY] \u00B7 Telecom1 Adapter", "/dev/pts/77"},
      {"/tmp/x/dev [BUSY]", "/tmp/x/dev"},
      {"/dev/serial/by-id/usb-FTDI_COM3-if00 \u00B7 USB", "/dev/serial/by-id/usb-FTDI_COM3-if00"},
      {"COM3 \u00B7 /x", "COM3"},  // a path later in the text is not the port's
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

TEST(PortLabel, NamesAUsbPortByTheDevicesOwnProductString) {
  // The sysfs "product" file as the device reports it -> the label's third piece.
  const struct {
    std::optional<std::string> product;
    bool busy;
    const char* label;
  } cases[] = {
      {"FT232R USB UART", false, "/dev/ttyUSB0 \u00B7 FT232R USB UART"},
      {"Telecom1 Adapter", true, "/dev/ttyUSB0 [BUSY] \u00B7 Telecom1 Adapter"},
      {"  Nalvo receiver\t", false, "/dev/ttyUSB0 \u00B7 Nalvo receiver"},  // blanks around it trimmed
      {"USB-Serial  Controller D", false, "/dev/ttyUSB0 \u00B7 USB-Serial  Controller D"},  // inside kept, no "_"
      {"Zo\u00EB's adapter", false, "/dev/ttyUSB0 \u00B7 Zo\u00EB's adapter"},
      {"", false, "/dev/ttyUSB0 \u00B7 USB"},
      {" \n", true, "/dev/ttyUSB0 [BUSY] \u00B7 USB"},
      {std::nullopt, false, "/dev/ttyUSB0 \u00B7 USB"},
  };
  for (const auto& c : cases) {
    const auto label = port_label("/dev/ttyUSB0", c.busy, true, platform::usb_product_text(c.product));
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(normalize_port_name(label), "/dev/ttyUSB0") << label;
  }
}

}  // namespace
}  // namespace valdrin::device
