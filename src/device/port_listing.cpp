/*
 * Labels every enumerated port for the front end, probing all names in one call and marking a port
 * busy when its probe result is a held error.
 */
#include "device/port_listing.hpp"

#include "device/port_label.hpp"
#include "platform/serial_port.hpp"

namespace valdrin::device {

std::vector<std::string> label_ports(const std::vector<platform::PortInfo>& ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const auto& p : ports) names.push_back(p.name);
  // probed[i] is read as the result for ports[i], so both keep the enumeration order.
  const std::vector<int> probed = platform::SerialPort::probe(names);
  std::vector<std::string> labels;
  labels.reserve(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto& p = ports[i];
    labels.push_back(port_label(p.name, platform::is_held_error(probed[i]), p.kind == platform::PortKind::Usb, p.product));
  }
  return labels;
}

std::vector<std::string> list_serial_ports() {
  try {
    // An exception from enumeration or probing gives the empty list instead of an error.
    return label_ports(platform::available_ports());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace valdrin::device
