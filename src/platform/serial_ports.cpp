/*
 * Lists the serial ports of the machine as PortInfo records, each with a device path, a kind and,
 * for USB adapters, the adapter's own product text. libudev is asked first, and the /sys tree is
 * read directly only when a udev context or enumeration cannot be had. Both scans drop ttys with
 * no device behind them, serial_core placeholders of type 0 and nodes missing under /dev. The kind
 * comes from the nearest USB, PCI or Bluetooth ancestor. The list is then put in natural order,
 * and the ports named in an environment variable are appended after it.
 */
#include "platform/serial_ports.hpp"

#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

namespace valdrin::platform {

namespace fs = std::filesystem;

namespace {

// A null pointer and an empty string both give nullopt, so a udev attribute that is absent and one
// that is blank are handled the same way.
std::optional<std::string> nonempty(const char* s) {
  if (!s || !*s) return std::nullopt;
  return std::string(s);
}

// Only the first line counts, with trailing blanks and newline removed. A missing file, an
// unreadable file or a blank line gives nullopt.
std::optional<std::string> read_attr(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

/// serial_core registers ports that no UART answers as type 0; they cannot be opened.
bool is_placeholder_uart(const std::optional<std::string>& type) { return type && *type == "0"; }

// The error_code overload makes a path that cannot be checked count as missing, instead of
// throwing out of the scan.
bool node_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// ---- libudev -------------------------------------------------------------------

struct UdevDeleter {
  // One overload per libudev type, so each UdevPtr drops its own reference once when it goes out
  // of scope.
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// USB is tested first, so an adapter behind a PCI USB controller is reported as Usb, not Pci.
// *usb_device is set to that ancestor, or null, for the caller to read the product from; an rfcomm
// name counts as Bluetooth even with no bluetooth parent.
PortKind kind_from_udev(udev_device* tty, udev_device** usb_device) {
  *usb_device = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (*usb_device) return PortKind::Usb;
  if (udev_device_get_parent_with_subsystem_devtype(tty, "pci", nullptr)) return PortKind::Pci;
  if (udev_device_get_parent_with_subsystem_devtype(tty, "bluetooth", nullptr)) return PortKind::Bluetooth;
  const char* name = udev_device_get_sysname(tty);
  if (name && std::string_view(name).starts_with("rfcomm")) return PortKind::Bluetooth;
  return PortKind::Unknown;
}

// nullopt only when udev itself fails, which sends available_ports to the sysfs scan; an empty
// list is a real answer and is kept.
std::optional<std::vector<PortInfo>> scan_udev() {
  UdevPtr<udev> u(udev_new());
  if (!u) return std::nullopt;
  UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
  if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 || udev_enumerate_scan_devices(e.get()) < 0)
    return std::nullopt;

  std::vector<PortInfo> ports;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
    UdevPtr<udev_device> dev(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
    if (!dev) continue;
    const char* node = udev_device_get_devnode(dev.get());
    // Virtual terminals, the console and ptmx have no device behind them.
    if (!node || !udev_device_get_parent(dev.get())) continue;
    if (is_placeholder_uart(nonempty(udev_device_get_sysattr_value(dev.get(), "type")))) continue;
    if (!node_exists(node)) continue;

    PortInfo info{node, PortKind::Unknown, std::nullopt};
    udev_device* usb = nullptr;
    info.kind = kind_from_udev(dev.get(), &usb);
    // The device's own string, not udev's hardware database or its model field (blanks
    // turned into "_"): the label names the adapter as it names itself.
    if (info.kind == PortKind::Usb)
      info.product = usb_product_text(nonempty(udev_device_get_sysattr_value(usb, "product")));
    ports.push_back(std::move(info));
  }
  return ports;
}

// ---- sysfs ---------------------------------------------------------------------

std::string subsystem_of(const fs::path& dir) {
  std::error_code ec;
  const auto target = fs::read_symlink(dir / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

/// Walks from the port's device folder up towards the root of the device tree.
PortKind kind_from_sysfs(const fs::path& device, const fs::path& devices_root, std::optional<std::string>* product) {
  // Stops at the devices root, the filesystem root or an empty path, and the nearest matching
  // ancestor wins. A USB interface folder has subsystem usb but no idVendor, so it is passed over
  // to reach the USB device that holds the product file.
  for (fs::path dir = device; !dir.empty() && dir != devices_root && dir != dir.root_path(); dir = dir.parent_path()) {
    const std::string subsystem = subsystem_of(dir);
    if (subsystem == "usb" && node_exists(dir / "idVendor")) {
      *product = usb_product_text(read_attr(dir / "product"));
      return PortKind::Usb;
    }
    if (subsystem == "pci") return PortKind::Pci;
    if (subsystem == "bluetooth") return PortKind::Bluetooth;
  }
  return PortKind::Unknown;
}

// ---- ordering ------------------------------------------------------------------

bool natural_less(const std::string& a, const std::string& b) {
  // Runs of digits compare as numbers: shorter after leading zeros are stripped is smaller, so
  // "ttyS9" sorts before "ttyS10", and "ttyS01" ties with "ttyS1". Other characters compare byte
  // by byte.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
    const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string_view na(a.data() + i, ie - i), nb(b.data() + j, je - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // Once one name runs out, the one with less left is smaller, so "ttyUSB" sorts before "ttyUSB0",
  // and equal remainders give false both ways.
  return a.size() - i < b.size() - j;
}

}  // namespace

std::vector<PortInfo> scan_sysfs_ports(const fs::path& sys_root, const fs::path& dev_root) {
  const fs::path class_dir = sys_root / "class" / "tty";
  std::error_code ec;
  fs::directory_iterator it(class_dir, ec);
  if (ec) throw std::runtime_error("cannot read " + class_dir.string() + ": " + ec.message());
  fs::path devices_root = fs::weakly_canonical(sys_root / "devices", ec);

  std::vector<PortInfo> ports;
  for (const auto& entry : it) {
    const fs::path tty = entry.path();
    // canonical resolves the device link into the real device tree, so the walk up passes through
    // real parents; a tty without that link is skipped.
    const fs::path device = fs::canonical(tty / "device", ec);
    if (ec) continue;  // no device behind it
    if (is_placeholder_uart(read_attr(tty / "type"))) continue;
    const std::string name = tty.filename().string();
    const fs::path node = dev_root / name;
    if (!node_exists(node)) continue;
    PortInfo info{node.string(), PortKind::Unknown, std::nullopt};
    info.kind = kind_from_sysfs(device, devices_root, &info.product);
    if (info.kind != PortKind::Usb) info.product.reset();
    ports.push_back(std::move(info));
  }
  return ports;
}

std::vector<PortInfo> extra_ports(const std::string& value) {
  std::vector<PortInfo> ports;
  std::size_t start = 0;
  // Using <= lets the field after the last colon be read. For "a::b" the fields are "a", "" and
  // "b", and the empty one is skipped.
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(':', start), value.size());
    const std::string name = value.substr(start, end - start);
    if (!name.empty() && node_exists(name)) ports.push_back(PortInfo{name, PortKind::Unknown, std::nullopt});
    start = end + 1;
  }
  return ports;
}

std::optional<std::string> usb_product_text(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  const auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto begin = std::find_if_not(raw->begin(), raw->end(), is_blank);
  // The reverse search stops at begin, so an all-blank string gives begin == end and nullopt, not
  // an empty name.
  auto end = std::find_if_not(raw->rbegin(), std::make_reverse_iterator(begin), is_blank).base();
  if (begin == end) return std::nullopt;
  return std::string(begin, end);
}

void sort_ports(std::vector<PortInfo>& ports) {
  // stable_sort keeps discovery order among names that compare equal, such as "ttyS01" and
  // "ttyS1".
  std::stable_sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return natural_less(a.name, b.name); });
}

std::vector<PortInfo> available_ports() {
  std::vector<PortInfo> ports;
  if (auto found = scan_udev())
    ports = std::move(*found);
  else
    ports = scan_sysfs_ports("/sys", "/dev");
  sort_ports(ports);

  // Extra ports come after the sorted list, in the variable's order. A name already found, or
  // repeated in the variable, is added only once.
  if (const char* extra = std::getenv(kExtraPortsVariable)) {
    std::set<std::string> seen;
    for (const auto& p : ports) seen.insert(p.name);
    for (auto& p : extra_ports(extra))
      if (seen.insert(p.name).second) ports.push_back(std::move(p));
  }
  return ports;
}

}  // namespace valdrin::platform
