#pragma once
// The connector: the running link to the timing device's port. start_connector opens
// the port, keeps a duplicate for writes in SerialState and starts the serial reader and
// the running-time ticker; stop_connector ends both and closes the write handle.
//
// Locks: Shared may be held while SerialState is taken (stop_connector does so); never
// the other way round, and start_connector never holds both.
#include "device/serial_state.hpp"
#include "main/hub.hpp"
#include "main/runtime.hpp"
#include "main/shared.hpp"
#include "platform/serial_port.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::device {

inline constexpr std::uint32_t DEVICE_BAUD = 19200;
inline constexpr std::chrono::milliseconds SERIAL_OPEN_TIMEOUT{5};
inline constexpr std::chrono::milliseconds DEVICE_READ_TIMEOUT{50};

inline constexpr const char* kNoPortText = "Aucun port série sélectionné";
inline constexpr const char* kAlreadyRunningText = "Connector déjà en cours d'exécution";
/// A stop_connector that came in while this start was under way won.
inline constexpr const char* kStoppedWhileStartingText = "connector stopped while starting";

/// Opens name at baud, 8N1, no flow control, DTR raised, with the given time-out.
/// Throws platform::SerialError with the facility's description.
inline platform::SerialPort open_serial_port(const std::string& name, std::uint32_t baud,
                                             std::chrono::milliseconds timeout = SERIAL_OPEN_TIMEOUT) {
  return platform::SerialPort::open(name, baud, timeout);
}

/// Sets the stop flag, aborts and drops the task handles, drops the flag. The caller
/// holds the Shared lock.
void stop_connector_tasks(Shared& shared);

/// Opens the port named by `port` (a name or a port label) and starts the reader and
/// the ticker on `runtime`. Blocks while the port opens. Throws CommandError with the
/// text to answer.
void start_connector(Runtime& runtime, const std::shared_ptr<WsHub>& hub, const SharedRef& shared, SerialState& state,
                     std::string_view port, std::optional<bool> dtr_on_connect);

/// Stops the tasks, clears `running`, closes the write handle, and returns once the
/// reader has closed its own (at most DEVICE_READ_TIMEOUT later). Throws CommandError
/// ("serial mutex poisoned") when the SerialState lock is poisoned.
void stop_connector(SharedState& shared, SerialState& state);

}  // namespace valdrin::device
