#include "platform/serial_port.hpp"

#include "platform/holder_watch.hpp"
#include "platform/port_marks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace valdrin::platform {

namespace {

std::atomic<std::uint64_t> g_next_id{1};
std::atomic<void (*)(const std::string&)> g_before_opening{nullptr};

speed_t speed_constant(std::uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
  }
}

/// Waits for the events on fd; false on time-out.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  const int ms = static_cast<int>(timeout.count());
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw SerialError::from_errno(errno);
  }
}

int ioctl_retry(int fd, unsigned long request, int* arg) {
  int r;
  do r = ::ioctl(fd, request, arg);
  while (r != 0 && errno == EINTR);
  return r;
}

/// A descriptor of a port that this process opened, with the node it was opened on: the
/// holder watch counts its opening and its close as this process's own, not another
/// program's. Closed on destruction unless released.
struct OwnFd {
  int fd = -1;
  struct stat node{};
  OwnFd() = default;
  OwnFd(const OwnFd&) = delete;
  OwnFd& operator=(const OwnFd&) = delete;
  ~OwnFd() {
    if (fd >= 0) {
      holder_watch().own_close(node);
      ::close(fd);
    }
  }
  int release() { return std::exchange(fd, -1); }
};

/// The port's node, and whether another process has it open (a program may hold a
/// port without any lock): 0, EBUSY, or the errno of a port that is not there.
int look_for_holders(const std::string& path, struct stat& node, HolderWatch::Question question) {
  if (::stat(path.c_str(), &node) != 0) return errno;
  return holder_watch().held({path}, question).front() ? EBUSY : 0;
}

/// Opens path for reading and writing, telling the holder watch that the opening is
/// ours: 0, or the errno of the failure.
int open_own(const std::string& path, const struct stat& node, OwnFd& out) {
  auto& watch = holder_watch();
  watch.own_open(node);
  if (const auto hook = g_before_opening.load()) hook(path);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    watch.own_open_failed(node);
    return e;
  }
  watch.own_open_done(node);
  out.fd = fd;
  out.node = node;
  return 0;
}

/// The hold that only an open descriptor reveals: another opening's flock, even one of
/// this process (a duplicate shares our own). TIOCEXCL needs no check of ours: the kernel
/// refuses everyone but root, and root sees every holder in /proc.
int held_through_lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
  return 0;
}

}  // namespace

bool is_held_error(int code) { return code == EBUSY || code == EWOULDBLOCK || code == EACCES; }

void detail::set_before_opening(void (*hook)(const std::string& path)) { g_before_opening.store(hook); }

SerialError SerialError::from_errno(int code) { return SerialError(code, std::strerror(code)); }

/// One opening of a port, shared by its duplicates: the node it was opened on and how
/// many of its handles are still open.
struct SerialPort::Opening {
  std::atomic<int> handles{1};
  struct stat node{};
};

SerialPort::SerialPort(int fd, std::string path, Timeout timeout)
    : fd_(fd), path_(std::move(path)), timeout_(timeout), id_(g_next_id.fetch_add(1)) {}

SerialPort::SerialPort(SerialPort&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      timeout_(o.timeout_),
      id_(std::exchange(o.id_, 0)),
      opening_(std::move(o.opening_)) {}

SerialPort& SerialPort::operator=(SerialPort&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    timeout_ = o.timeout_;
    id_ = std::exchange(o.id_, 0);
    opening_ = std::move(o.opening_);
  }
  return *this;
}

SerialPort::~SerialPort() { close(); }

std::string SerialPort::device_path(const std::string& name) {
  // The pages read a bare device name ("ttyUSB0") out of a port label, as they read
  // "COM3" on Windows: such a name lives under /dev.
  if (name.empty() || name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

SerialPort SerialPort::open(const std::string& name, std::uint32_t baud, Timeout timeout) {
  const std::string path = device_path(name);
  struct stat node{};
  if (const int e = look_for_holders(path, node, HolderWatch::Question::before_opening))
    throw SerialError::from_errno(e);
  OwnFd fd;
  if (const int e = open_own(path, node, fd)) throw SerialError::from_errno(e);

  // TIOCEXCL alone does not stop root, and our tests and many field machines run as
  // root: the advisory lock refuses every cooperating opener.
  if (const int e = held_through_lock(fd.fd)) throw SerialError::from_errno(e);

  termios tio{};
  if (::tcgetattr(fd.fd, &tio) != 0) throw SerialError::from_errno(errno);

  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With VMIN 0 a read of an idle line returns 0 at once, which cannot be told from a
  // hang-up; with 1 it fails with EAGAIN and 0 means the port is gone.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = speed_constant(baud);
  if (speed != B0) {
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
  }
  if (::tcsetattr(fd.fd, TCSANOW, &tio) != 0) throw SerialError::from_errno(errno);
  if (speed == B0) {
    if (baud == 0) throw SerialError::from_errno(EINVAL);
    if (const int e = detail::set_custom_baud(fd.fd, baud); e != 0) throw SerialError::from_errno(e);
  }

  // Devices are woken by DTR; a port without modem lines (a pseudo-terminal) opens anyway.
  int dtr = TIOCM_DTR;
  (void)ioctl_retry(fd.fd, TIOCMBIS, &dtr);

  // Last, so that a failed opening never leaves the terminal marked exclusive.
  // Remembered first, so that no way out of the process leaves the mark behind.
  remember_marked(fd.fd);
  if (ioctl_retry(fd.fd, TIOCEXCL, nullptr) != 0) {
    const int e = errno;
    forget_marked(fd.fd);
    throw SerialError::from_errno(e);
  }
  auto opening = std::make_shared<Opening>();
  opening->node = fd.node;
  SerialPort port(fd.release(), path, timeout);
  port.opening_ = std::move(opening);
  return port;
}

int SerialPort::probe(const std::string& name) {
  const std::string path = device_path(name);
  struct stat node{};
  if (const int e = look_for_holders(path, node, HolderWatch::Question::listing)) return e;
  auto& watch = holder_watch();
  if (watch.still_free(node)) return 0;
  // No settings, no mark, no DTR change of ours: the port is only opened and closed.
  OwnFd fd;
  if (const int e = open_own(path, node, fd)) return e;
  const int e = held_through_lock(fd.fd);
  if (e == 0) watch.found_free(node);
  return e;
}

std::vector<int> SerialPort::probe(const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& n : names) paths.push_back(device_path(n));
  // Every port's answer known at once; each probe still asks again right before it
  // opens, which costs nothing unless the port was opened or closed meanwhile.
  (void)holder_watch().held(paths, HolderWatch::Question::listing);
  std::vector<int> results;
  results.reserve(names.size());
  for (const auto& n : names) results.push_back(probe(n));
  return results;
}

std::size_t SerialPort::read(std::span<std::uint8_t> buf) {
  if (fd_ < 0) throw SerialError::from_errno(EBADF);
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) throw SerialError(0, "end of file");
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw SerialError::from_errno(errno);
    if (!wait_for(fd_, POLLIN, timeout_)) throw SerialError(ETIMEDOUT, kTimedOutText);
  }
}

void SerialPort::write_all(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) throw SerialError::from_errno(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) throw SerialError::from_errno(errno);
    if (!wait_for(fd_, POLLOUT, timeout_)) throw SerialError(ETIMEDOUT, kTimedOutText);
  }
}

void SerialPort::flush() {
  if (fd_ < 0) throw SerialError::from_errno(EBADF);
  int r;
  do r = ::tcdrain(fd_);
  while (r != 0 && errno == EINTR);
  if (r != 0) throw SerialError::from_errno(errno);
}

void SerialPort::set_dtr(bool level) {
  if (fd_ < 0) throw SerialError::from_errno(EBADF);
  int bits = TIOCM_DTR;
  if (ioctl_retry(fd_, level ? TIOCMBIS : TIOCMBIC, &bits) != 0) throw SerialError::from_errno(errno);
}

SerialPort SerialPort::duplicate() const {
  if (fd_ < 0) throw SerialError::from_errno(EBADF);
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw SerialError::from_errno(errno);
  SerialPort dup(fd, path_, timeout_);
  dup.opening_ = opening_;
  if (opening_) {
    opening_->handles.fetch_add(1);
    remember_marked(fd);
  }
  return dup;
}

void SerialPort::close() noexcept {
  if (fd_ < 0) return;
  if (opening_) {
    // A pseudo-terminal keeps its exclusive mark while the other side stays open: the
    // last handle clears it, or the next opener without root rights would get EBUSY.
    const bool last = opening_->handles.fetch_sub(1) == 1;
    if (last) (void)::ioctl(fd_, TIOCNXCL);
    forget_marked(fd_);
    if (last) holder_watch().own_close(opening_->node);
    opening_.reset();
  }
  ::close(std::exchange(fd_, -1));
}

}  // namespace valdrin::platform
