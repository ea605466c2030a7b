#include "device/port_listing.hpp"

#include "device/connector.hpp"
#include "support/device_link.hpp"
#include "support/fake_proc.hpp"
#include "support/port_holder.hpp"
#include "support/pty_pair.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace valdrin::device {
namespace {

using platform::PortInfo;
using platform::PortKind;

TEST(PortListing, MarksHeldPortsAndNamesUsbDevices) {
  test::PtyPair free_pty, held_pty;
  auto holder = open_serial_port(held_pty.dev(), 19200);
  const std::vector<PortInfo> ports{
      {free_pty.dev(), PortKind::Unknown, std::nullopt},
      {held_pty.dev(), PortKind::Unknown, std::nullopt},
      {held_pty.dev(), PortKind::Usb, std::nullopt},
      {free_pty.dev(), PortKind::Usb, std::string("Nalvo receiver")},
      {"/dev/gone-since-enumeration", PortKind::Usb, std::nullopt},  // fails, but not as busy
  };
  const std::vector<std::string> expected{
      free_pty.dev(),
      held_pty.dev() + " [BUSY]",
      held_pty.dev() + " [BUSY] \u00B7 USB",
      free_pty.dev() + " \u00B7 Nalvo receiver",
      "/dev/gone-since-enumeration \u00B7 USB",
  };
  EXPECT_EQ(label_ports(ports), expected);

  // The probe let go of the free port, and the holder still has its port.
  EXPECT_NO_THROW(open_serial_port(free_pty.dev(), 19200));
  std::uint8_t b = 'x';
  EXPECT_NO_THROW(holder.write_all(std::span(&b, 1)));
}

/// Switches the C library's language, as the program does at start, and back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : before_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, before_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string before_;
  bool ok_ = false;
};

TEST(PortListing, PortsHeldByOtherProgramsAreBusyInEveryLanguage) {
  for (const char* locale : {"C.UTF-8", "it_IT.UTF-8"}) {
    ScopedLocale language(locale);
    ASSERT_TRUE(language.ok()) << locale << " is not generated: scripts/deps.sh makes it";
    if (std::string_view(locale).starts_with("it")) {
      ASSERT_STREQ(std::strerror(EBUSY), "Dispositivo o risorsa occupata");  // no English phrase to match
    }
    for (const test::HoldMode mode : test::kHoldModes) {
      SCOPED_TRACE(std::string(locale) + ", " + hold_mode_name(mode));
      test::PtyPair free_pty, held_pty;
      test::PortHolder holder(held_pty.dev(), mode);
      const std::vector<PortInfo> ports{
          {free_pty.dev(), PortKind::Unknown, std::nullopt},
          {held_pty.dev(), PortKind::Unknown, std::nullopt},
          {held_pty.dev(), PortKind::Usb, std::string("Telecom1 Adapter")},
      };
      const std::vector<std::string> expected{
          free_pty.dev(),
          held_pty.dev() + " [BUSY]",
          held_pty.dev() + " [BUSY] \u00B7 Telecom1 Adapter",
      };
      EXPECT_EQ(label_ports(ports), expected);
      // The command itself, with the held terminal named as an extra port.
      ::setenv(platform::kExtraPortsVariable, held_pty.dev().c_str(), 1);
      const auto listed = list_serial_ports();
      ::unsetenv(platform::kExtraPortsVariable);
      EXPECT_NE(std::find(listed.begin(), listed.end(), held_pty.dev() + " [BUSY]"), listed.end());
      // The listing looked without touching: the holder's speed, mode and mark stay.
      EXPECT_EQ(test::line_settings(held_pty.dev()), test::PortHolder::settings_of(mode));
    }
  }
}

TEST(PortListing, CommandListsNamedPseudoTerminals) {
  test::PtyPair pty;
  const std::string names = pty.dev() + ":/dev/valdrin-no-such-port";
  ::setenv(platform::kExtraPortsVariable, names.c_str(), 1);
  auto before = list_serial_ports();
  auto holder = open_serial_port(pty.dev(), 19200);
  auto during = list_serial_ports();
  ::unsetenv(platform::kExtraPortsVariable);

  EXPECT_NE(std::find(before.begin(), before.end(), pty.dev()), before.end());
  EXPECT_NE(std::find(during.begin(), during.end(), pty.dev() + " [BUSY]"), during.end());
  for (const auto& label : during) EXPECT_EQ(label.find("valdrin-no-such-port"), std::string::npos);
}

// The shell runs the window's commands one after another on one thread: a listing that
// takes long there would hold every other command's answer behind it.
TEST(PortListing, ASlowListingHoldsNoOtherCommandBack) {
  test::PtyPair pty;
  test::FakeProc proc;
  proc.add_gate(4242);  // the listing waits here until the gate opens
  test::ScopedProcRoot root(proc.root());
  ::setenv(platform::kExtraPortsVariable, pty.dev().c_str(), 1);
  test::DeviceLink link;

  std::future<test::CommandAnswer> listing, passage_log;
  std::promise<void> sent;
  std::thread command_thread([&] {
    listing = link.start("list_serial_ports");
    passage_log = link.start("get_event_log");
    sent.set_value();
  });
  const bool both_sent = sent.get_future().wait_for(test::kPatience) == std::future_status::ready;
  EXPECT_TRUE(both_sent) << "the listing held the command thread";
  if (both_sent) {
    EXPECT_EQ(passage_log.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the gate was open";
  }
  proc.open_gate();
  command_thread.join();
  // On a loaded machine the listing may not even have begun: the variable stays until it
  // has answered.
  const bool answered = listing.wait_for(test::kPatience) == std::future_status::ready;
  ::unsetenv(platform::kExtraPortsVariable);
  ASSERT_TRUE(answered);
  const auto labels = listing.get().value;
  EXPECT_NE(std::find(labels.begin(), labels.end(), pty.dev()), labels.end()) << labels;
  EXPECT_EQ(passage_log.get().value, nlohmann::json::array());
}

}  // namespace
}  // namespace valdrin::device
