/*
 * Tests the port listing against a small /sys and /dev tree built in a temporary folder, so
 * scan_sysfs_ports can be given these roots and checked without real hardware. The fixture lays
 * out devices, subsystem links, tty class links, type files and /dev nodes for the scan to follow,
 * and sort_ports orders the result before it is compared. extra_ports and available_ports cover
 * ports named in a colon-separated environment variable.
 */
#include "platform/serial_ports.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace valdrin::platform {
namespace {

namespace fs = std::filesystem;

/// A small /sys and /dev: USB adapters with and without a product name, a PCI card, a
/// platform UART, a placeholder UART, a virtual terminal and a port without a node.
class FakeSysfs : public testing::Test {
 protected:
  void SetUp() override {
    // The root's name carries the process id and the test's name, so parallel runs and different
    // tests never share a tree. remove_all clears any tree left over from an earlier run.
    root_ = fs::path(testing::TempDir()) / ("sysfs-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    sys_ = root_ / "sys";
    dev_ = root_ / "dev";
    fs::create_directories(sys_ / "class" / "tty");
    fs::create_directories(sys_ / "bus" / "usb");
    fs::create_directories(sys_ / "bus" / "pci");
    fs::create_directories(sys_ / "bus" / "platform");
    fs::create_directories(dev_);

    // A USB controller on the PCI bus. The expected kinds show that ports of USB devices below it
    // count as USB, not PCI.
    const fs::path pci = sys_ / "devices/pci0000:00/0000:00:14.0";
    subsystem(pci, "pci");
    const fs::path usb1 = pci / "usb1/1-2";
    usb_device(usb1, "FT232R USB UART");
    tty(usb1 / "1-2:1.0/ttyUSB0", "ttyUSB0", std::nullopt);
    const fs::path usb2 = pci / "usb1/1-3";
    usb_device(usb2, std::nullopt);
    tty(usb2 / "1-3:1.0", "ttyACM0", std::nullopt);
    const fs::path usb3 = pci / "usb1/1-4";
    // The expected list shows this product with its leading and trailing blanks trimmed.
    usb_device(usb3, "  Telecom1 Adapter ");
    tty(usb3 / "1-4:1.0/ttyUSB1", "ttyUSB1", std::nullopt);
    const fs::path usb4 = pci / "usb1/1-5";
    usb_device(usb4, "   ");  // a blank product string names nothing
    tty(usb4 / "1-5:1.0", "ttyACM1", std::nullopt);
    subsystem(sys_ / "devices/pci0000:00/0000:00:16.3", "pci");
    tty(sys_ / "devices/pci0000:00/0000:00:16.3", "ttyS4", "4");
    const fs::path plat = sys_ / "devices/platform/serial8250";
    subsystem(plat, "platform");
    // ttyS0 and ttyS10 sit on the platform bus, which gets no kind of its own, so both are
    // expected as Unknown.
    tty(plat, "ttyS0", "4");
    tty(plat, "ttyS1", "0");   // no UART answered
    tty(plat, "ttyS10", "4");
    // ttyS2 has everything but its /dev node, and the expected list leaves it out.
    tty(plat, "ttyS2", "4", /*node=*/false);
    // tty0 has a class link and a /dev node, but no device link and no type, and the expected list
    // leaves it out.
    fs::create_directories(sys_ / "devices/virtual/tty/tty0");
    fs::create_directory_symlink(fs::relative(sys_ / "devices/virtual/tty/tty0", sys_ / "class/tty"),
                                 sys_ / "class/tty/tty0");
    std::ofstream(dev_ / "tty0");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The link target is relative, as sysfs makes its links, so it still resolves inside the
  // temporary root.
  void subsystem(const fs::path& dir, const std::string& bus) {
    fs::create_directories(dir);
    fs::create_directory_symlink(fs::relative(sys_ / "bus" / bus, dir), dir / "subsystem");
  }
  // Every USB device gets an idVendor file. The product file is written only when a name is given,
  // with a trailing newline that must not reach the listed product.
  void usb_device(const fs::path& dir, const std::optional<std::string>& product) {
    subsystem(dir, "usb");
    std::ofstream(dir / "idVendor") << "0403\n";
    if (product) std::ofstream(dir / "product") << *product << "\n";
  }
  /// <device>/tty/<name> with its class link, its device link, its type and its node.
  void tty(const fs::path& device, const std::string& name, const std::optional<std::string>& type, bool node = true) {
    const fs::path dir = device / "tty" / name;
    fs::create_directories(dir);
    fs::create_directory_symlink(fs::relative(device, dir), dir / "device");
    if (type) std::ofstream(dir / "type") << *type << "\n";
    fs::create_directory_symlink(fs::relative(dir, sys_ / "class/tty"), sys_ / "class/tty" / name);
    if (node) std::ofstream(dev_ / name);
  }

  fs::path root_, sys_, dev_;
};

TEST_F(FakeSysfs, ListsRealPortsWithKindAndUsbProduct) {
  auto ports = scan_sysfs_ports(sys_, dev_);
  // The expected order compares numbers by value, so ttyS4 comes before ttyS10, while the name
  // stems sort as text: ttyACM, then ttyS, then ttyUSB.
  sort_ports(ports);
  const std::vector<PortInfo> expected{
      {(dev_ / "ttyACM0").string(), PortKind::Usb, std::nullopt},
      {(dev_ / "ttyACM1").string(), PortKind::Usb, std::nullopt},
      {(dev_ / "ttyS0").string(), PortKind::Unknown, std::nullopt},
      {(dev_ / "ttyS4").string(), PortKind::Pci, std::nullopt},
      {(dev_ / "ttyS10").string(), PortKind::Unknown, std::nullopt},
      {(dev_ / "ttyUSB0").string(), PortKind::Usb, std::string("FT232R USB UART")},
      {(dev_ / "ttyUSB1").string(), PortKind::Usb, std::string("Telecom1 Adapter")},
  };
  EXPECT_EQ(ports, expected);
}

TEST_F(FakeSysfs, NoTtyClassIsAFailureAndAnEmptyClassNoPorts) {
  // A root with no class/tty throws, while an existing but empty class/tty gives an empty list, so
  // a missing sysfs can be told apart from having no ports.
  EXPECT_THROW(scan_sysfs_ports(root_ / "nowhere", dev_), std::runtime_error);
  const fs::path empty = root_ / "empty-sys";
  fs::create_directories(empty / "class" / "tty");
  EXPECT_TRUE(scan_sysfs_ports(empty, dev_).empty());
}

TEST_F(FakeSysfs, ExtraPortsThatExistAreListedInTheirOrder) {
  const std::string a = (dev_ / "ttyS0").string(), b = (dev_ / "ttyUSB0").string();
  // Empty entries and paths that do not exist are dropped. The rest keep the order they were given
  // in, each as Unknown with no product.
  const auto ports = extra_ports(b + "::/dev/no-such-port:" + a + ":");
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], (PortInfo{b, PortKind::Unknown, std::nullopt}));
  EXPECT_EQ(ports[1], (PortInfo{a, PortKind::Unknown, std::nullopt}));
}

TEST(AvailablePorts, ListsOnlyNodesThatExistAndAddsExtraPorts) {
  const std::string extra = testing::TempDir() + "/extra-port-node";
  std::ofstream(extra) << "";
  ::setenv(kExtraPortsVariable, extra.c_str(), 1);
  const auto ports = available_ports();
  ::unsetenv(kExtraPortsVariable);
  ASSERT_FALSE(ports.empty());
  for (const auto& p : ports) EXPECT_TRUE(fs::exists(p.name)) << p.name;
  // Every listed name must exist on disk, and the extra node must come last, after the ports found
  // on this machine.
  EXPECT_EQ(ports.back().name, extra);
  fs::remove(extra);
}

}  // namespace
}  // namespace valdrin::platform
