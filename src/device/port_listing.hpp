#pragma once
// list_serial_ports: one label per port, each port probed for being held.
#include "platform/serial_ports.hpp"

#include <string>
#include <vector>

namespace valdrin::device {

/// Labels of the machine's ports; the empty list when they cannot be enumerated.
std::vector<std::string> list_serial_ports();

/// Labels of the given ports, each probed for being held without being set or marked
/// (a port that another program has open is not even opened).
std::vector<std::string> label_ports(const std::vector<platform::PortInfo>& ports);

}  // namespace valdrin::device
