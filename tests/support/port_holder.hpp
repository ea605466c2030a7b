#pragma once
// Another program holding a port: a child process that opens it, sets it to 38400 baud
// in canonical mode and takes (or does not take) a lock, then waits to be let go.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>

namespace valdrin::test {

enum class HoldMode { no_lock, flock, exclusive_mark };

inline constexpr std::array kHoldModes{HoldMode::no_lock, HoldMode::flock, HoldMode::exclusive_mark};

inline const char* hold_mode_name(HoldMode m) {
  switch (m) {
    case HoldMode::no_lock: return "no lock";
    case HoldMode::flock: return "flock";
    case HoldMode::exclusive_mark: return "TIOCEXCL";
  }
  return "?";
}

/// What another program would find of a port: its speed, canonical mode and
/// exclusive mark, read through a descriptor of our own (root passes the mark).
struct LineSettings {
  speed_t speed = 0;
  bool canonical = false;
  bool exclusive = false;
  bool operator==(const LineSettings&) const = default;
};

inline LineSettings line_settings(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot observe " + path);
  termios tio{};
  int exclusive = 0;
  const bool ok = ::tcgetattr(fd, &tio) == 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot read the settings of " + path);
  return {::cfgetospeed(&tio), (tio.c_lflag & ICANON) != 0, exclusive != 0};
}

class PortHolder {
 public:
  PortHolder(const std::string& path, HoldMode mode) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only system calls from here on: the parent may have threads.
      // Without the parent's descriptors: the child holds only what it opens itself.
      for (int fd = 3; fd < 4096; ++fd)
        if (fd != ready[1] && fd != release[0]) ::close(fd);
      char ok = hold(path.c_str(), mode) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char b;
      (void)!::read(release[0], &b, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    const bool got = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    if (!got || ok != 'y') {
      stop();
      throw std::runtime_error("the holder could not take " + path);
    }
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder() { stop(); }

  pid_t pid() const { return pid_; }

  /// The holder closes the port and ends.
  void stop() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  /// The settings the holder gives its port.
  static constexpr speed_t kSpeed = B38400;
  static LineSettings settings_of(HoldMode mode) { return {kSpeed, true, mode == HoldMode::exclusive_mark}; }

 private:
  static bool hold(const char* path, HoldMode mode) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    tio.c_lflag |= ICANON;
    ::cfsetispeed(&tio, kSpeed);
    ::cfsetospeed(&tio, kSpeed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    if (mode == HoldMode::flock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    if (mode == HoldMode::exclusive_mark && ::ioctl(fd, TIOCEXCL) != 0) return false;
    return true;
  }

  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace valdrin::test
