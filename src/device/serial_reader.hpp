#pragma once
// The serial reader task: reads the device port and hands every chunk to the reader's
// protocol, then carries out what it asks for (hub texts, parameter requests, log lines).
#include "main/hub.hpp"
#include "main/shared.hpp"
#include "platform/serial_port.hpp"

#include <atomic>
#include <memory>

namespace valdrin::device {

/// Pause after a read that timed out, failed or gave nothing, before reading again.
inline constexpr std::chrono::milliseconds kReadRetryPause{5};

/// Owns the port handle and closes it when it ends: at the first loop turn that finds
/// the stop flag set, or at once when the task is aborted. Read errors (a device that
/// is gone included) are dropped without a word; the reader pauses and tries again.
asio::awaitable<void> run_serial_reader(platform::SerialPort port, std::shared_ptr<std::atomic<bool>> stop,
                                        std::shared_ptr<WsHub> hub, SharedRef shared);

}  // namespace valdrin::device
