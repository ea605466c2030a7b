#pragma once
// list_serial_ports: one label per port, each port probed for being held.
#include "platform/serial_ports.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace valdrin::device {

inline constexpr std::uint32_t PORT_LIST_PROBE_BAUD = 9600;

/// Labels of the machine's ports; the empty list when they cannot be enumerated.
std::vector<std::string> list_serial_ports();

/// Labels of the given ports, each probed by an opening and a close.
std::vector<std::string> label_ports(const std::vector<platform::PortInfo>& ports);

}  // namespace valdrin::device
