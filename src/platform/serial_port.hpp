#pragma once
// The serial-port facility on POSIX termios: opening with speed, 8N1, no flow control
// and DTR raised; reads and writes with a time-out; DTR; duplication. A port is opened
// exclusively (TIOCEXCL and flock), and a port that another program holds, with or
// without a lock, is refused with EBUSY, so two openers never share it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace valdrin::platform {

/// A failure of the facility; what() is its description ("No such file or directory",
/// "Device or resource busy", ...), code() the errno behind it (0 when none).
class SerialError : public std::runtime_error {
 public:
  SerialError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
  /// From an errno value, with the system's text for it.
  static SerialError from_errno(int code);
  int code() const { return code_; }

 private:
  int code_;
};

class SerialPort {
 public:
  using Timeout = std::chrono::milliseconds;

  SerialPort() = default;
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  /// Opens path at baud, 8 data bits, no parity, 1 stop bit, no flow control, raw, DTR
  /// raised (a port that has no DTR, such as a pseudo-terminal, still opens). A port
  /// held elsewhere (another process has it open, or it is flock'ed) fails with EBUSY
  /// before anything of it is changed. Throws SerialError.
  /// A bare name without "/" ("ttyUSB0") is opened under /dev.
  static SerialPort open(const std::string& name, std::uint32_t baud, Timeout timeout);
  /// Whether the port could be opened now, without setting or marking it: 0, or the
  /// errno the opening would fail with for a held (EBUSY) or missing port. Opened, if at
  /// all, only when no other process has it open and the last probe's opening no longer
  /// tells (something happened to the port since), and closed again at once.
  static int probe(const std::string& name);
  /// probe of several ports, whose holders are looked for in one walk through the
  /// processes. One result per name, in their order.
  static std::vector<int> probe(const std::vector<std::string>& names);
  /// The file a port name opens.
  static std::string device_path(const std::string& name);

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }
  const std::string& path() const { return path_; }
  /// Distinguishes this open handle (and its duplicates' own) from every other one made
  /// in this process, even when a file descriptor number is reused.
  std::uint64_t id() const { return id_; }

  Timeout timeout() const { return timeout_; }
  void set_timeout(Timeout t) { timeout_ = t; }

  /// Waits up to the time-out for bytes and reads what is there, at most buf.size().
  /// Throws SerialError on failure, time-out and end of file (the port has gone).
  std::size_t read(std::span<std::uint8_t> buf);
  /// Writes every byte, each wait for room bounded by the time-out. Throws SerialError.
  void write_all(std::span<const std::uint8_t> bytes);
  /// Waits until everything written has been sent (tcdrain). Throws SerialError.
  void flush();
  /// Raises or lowers DTR. Throws SerialError (ENOTTY on a pseudo-terminal).
  void set_dtr(bool level);
  /// A second handle of the same open port (same lock, same settings).
  SerialPort duplicate() const;
  void close() noexcept;

 private:
  SerialPort(int fd, std::string path, Timeout timeout);
  int fd_ = -1;
  std::string path_;
  Timeout timeout_{0};
  std::uint64_t id_ = 0;
  struct Opening;
  std::shared_ptr<Opening> opening_;  // shared with the duplicates
};

/// True for the error codes of a port that someone else holds: EBUSY, EWOULDBLOCK (a
/// lock) and EACCES (a device we may not open, which on a serial port means the
/// group's program has it). Decided from the code, as the text is in the user's language.
bool is_held_error(int code);

/// Time-out failures carry this description.
inline constexpr const char* kTimedOutText = "Operation timed out";

namespace detail {
/// Sets a speed that has no Bxxx constant (termios2, BOTHER). Returns 0 or an errno.
int set_custom_baud(int fd, std::uint32_t baud);
/// Tests only: called with the port's path between the holder check and our opening,
/// where another program's opening can meet ours in one event. nullptr: nothing.
void set_before_opening(void (*hook)(const std::string& path));
}  // namespace detail

}  // namespace valdrin::platform
