#pragma once
// Reading a fixed number of bytes from a port in tests.
#include "platform/serial_port.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace valdrin::test {

/// Reads until n bytes have come; throws SerialError when one read times out.
inline std::vector<std::uint8_t> read_exactly(platform::SerialPort& port, std::size_t n) {
  std::vector<std::uint8_t> out;
  std::uint8_t buf[256];
  while (out.size() < n) {
    const auto got = port.read(std::span(buf, std::min(sizeof buf, n - out.size())));
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

}  // namespace valdrin::test
