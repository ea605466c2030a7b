#pragma once
// Port labels as the front end shows them: "<name>[ [BUSY]][ · <USB product>]", and the
// way back from a label (or a plain name) to the port name.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::device {

/// Lower-case phrases of an opening error that mean "another program holds the port",
/// tested in this order. The first four are the systems' messages for a refused opening
/// on Windows (English, Italian, Spanish) and elsewhere; Linux refuses a held port with
/// EBUSY.
inline constexpr std::array<std::string_view, 5> BUSY_PHRASES{
    "access is denied", "accesso negato", "acceso denegado", "permission denied", "device or resource busy"};

/// True when the opening error's description, lower-cased, holds one of BUSY_PHRASES.
bool is_busy_description(std::string_view description);

/// The label of one port. product is looked at only for a USB port; a USB port without
/// product text is named "USB".
std::string port_label(std::string_view name, bool busy, bool usb, const std::optional<std::string>& product);

/// The port name in a label or a plain name: "COM" and its digits (any case of the
/// letters), else the first white-space piece that begins with "/dev/tty", "tty" or "cu.",
/// else the text trimmed of white space.
std::string normalize_port_name(std::string_view text);

}  // namespace valdrin::device
