#pragma once
// Enumeration of the machine's serial ports, with the product text of USB ports.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace valdrin::platform {

enum class PortKind { Usb, Pci, Bluetooth, Unknown };

struct PortInfo {
  std::string name;  // the device node, "/dev/ttyUSB0"
  PortKind kind = PortKind::Unknown;
  std::optional<std::string> product;  // USB ports only: the device's own product string
  bool operator==(const PortInfo&) const = default;
};

/// Environment variable naming further ports to list, separated by ':' (pseudo-
/// terminals and other ports that no bus reports, e.g. a socat bridge).
inline constexpr const char* kExtraPortsVariable = "VALDRIN_EXTRA_PORTS";

/// The serial ports that exist: libudev where it works, /sys/class/tty otherwise, then
/// the ports of kExtraPortsVariable that exist. Sorted by name, numbers in numeric
/// order. Throws std::runtime_error when neither source can be read.
std::vector<PortInfo> available_ports();

/// The sysfs scan on its own, with its roots as parameters so that a fake tree can
/// stand in for /sys and /dev. Lists class/tty entries backed by a device (placeholder
/// UARTs of type 0 left out) whose node exists under dev_root.
std::vector<PortInfo> scan_sysfs_ports(const std::filesystem::path& sys_root, const std::filesystem::path& dev_root);

/// Ports named in a kExtraPortsVariable value that exist, in the given order.
std::vector<PortInfo> extra_ports(const std::string& value);

/// A USB device's own product string (its sysfs "product" file) as a label shows it:
/// trimmed of white space at both ends; none when it is missing or blank.
std::optional<std::string> usb_product_text(const std::optional<std::string>& raw);

/// Orders by name, runs of digits compared as numbers (ttyS2 before ttyS10).
void sort_ports(std::vector<PortInfo>& ports);

}  // namespace valdrin::platform
