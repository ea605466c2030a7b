#pragma once
// Port labels as the front end shows them: "<name>[ [BUSY]][ · <USB product>]", and the
// way back from a label (or a plain name) to the port name.
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::device {

/// The label of one port. product is looked at only for a USB port; a USB port without
/// product text is named "USB".
std::string port_label(std::string_view name, bool busy, bool usb, const std::optional<std::string>& product);

/// The port name in a label or a plain name: the first white-space piece when it is a
/// path (begins with "/"), else the first piece that begins with "/dev/tty", "tty" or
/// "cu.", else "COM" and its digits (any case of the letters), else the text trimmed of
/// white space. The device path comes first because a USB product text ("Telecom1
/// Adapter") may hold a "com" and digits of its own.
std::string normalize_port_name(std::string_view text);

}  // namespace valdrin::device
