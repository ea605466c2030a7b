#pragma once
// Opens a URL or a path with the desktop's default handler (xdg-open).
#include <chrono>
#include <optional>
#include <string>

namespace valdrin::platform {

/// Starts `xdg-open <target>` (found on PATH, no shell; the target is one argument,
/// passed unchanged; a target that starts with "-" is refused, as xdg-open would take it
/// for an option) and waits until it has handed the target over. nullopt on
/// success, else the failure as text. xdg-open that is still running after
/// `handover` is taken as started (it runs the handler itself) and reaped later.
std::optional<std::string> open_with_default_handler(
    const std::string& target, std::chrono::milliseconds handover = std::chrono::milliseconds(1500));

}  // namespace valdrin::platform
