/*
 * Opens the named port at baud with its time-out, through platform::SerialPort::open.
 */
#include "device/connector.hpp"

namespace valdrin::device {

platform::SerialPort open_serial_port(const std::string& name, std::uint32_t baud, std::chrono::milliseconds timeout) {
  return platform::SerialPort::open(name, baud, timeout);
}

}  // namespace valdrin::device
