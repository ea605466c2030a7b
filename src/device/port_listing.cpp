#include "device/port_listing.hpp"

#include "device/connector.hpp"
#include "device/port_label.hpp"

namespace valdrin::device {

namespace {

/// Opens and closes the port; true when the opening was refused because it is held.
bool probe_busy(const std::string& name) {
  try {
    auto port = open_serial_port(name, PORT_LIST_PROBE_BAUD);
    try {
      port.flush();
    } catch (const platform::SerialError&) {
    }
    return false;
  } catch (const platform::SerialError& e) {
    return is_busy_description(e.what());
  }
}

}  // namespace

std::vector<std::string> label_ports(const std::vector<platform::PortInfo>& ports) {
  std::vector<std::string> labels;
  labels.reserve(ports.size());
  for (const auto& p : ports)
    labels.push_back(port_label(p.name, probe_busy(p.name), p.kind == platform::PortKind::Usb, p.product));
  return labels;
}

std::vector<std::string> list_serial_ports() {
  try {
    return label_ports(platform::available_ports());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace valdrin::device
