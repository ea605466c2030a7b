/*
 * Keeps one log file open for appending and reopens it only when its path now names another file.
 * file_at does the check and the opening, and falls back on a /dev/null descriptor held in reserve
 * when the process has run out. append and truncate both go through file_at, and append cuts off
 * what a failed write left when it can.
 */
#include "platform/append_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace valdrin::platform {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

int open_reserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Compares device and inode, so a file that was deleted or renamed over at the path counts as a
// different file.
bool same_file(int fd, const std::filesystem::path& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

AppendFile::AppendFile() : reserve_(open_reserve()) {}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), reserve_(std::exchange(other.reserve_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close_file();
    if (reserve_ >= 0) ::close(reserve_);
    fd_ = std::exchange(other.fd_, -1);
    reserve_ = std::exchange(other.reserve_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  close_file();
  if (reserve_ >= 0) ::close(reserve_);
}

void AppendFile::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int AppendFile::file_at(const std::filesystem::path& path) {
  if (reserve_ < 0) reserve_ = open_reserve();  // again, as soon as one is free
  if (fd_ >= 0 && same_file(fd_, path)) return fd_;
  close_file();  // deleted, replaced, or another path: what it held goes
  const auto open_file = [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); };
  int fd = open_file();
  // When descriptors run out, the reserve is closed to make room and the open is tried once more;
  // the next call opens a new reserve.
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && reserve_ >= 0) {
    ::close(reserve_);
    reserve_ = -1;
    fd = open_file();
  }
  // A negative errno lets callers tell failures from descriptors; append and truncate negate it
  // back.
  if (fd < 0) return -errno;
  fd_ = fd;
  return fd_;
}

std::optional<std::string> AppendFile::append(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = file_at(path);
  if (fd < 0) return errno_text(-fd);
  // With O_APPEND each write lands at the end, never inside another writer's bytes.
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  std::optional<std::string> error;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is taken as a failure, so the loop cannot spin.
    if (n <= 0) {
      error = n < 0 ? errno_text(errno) : "nothing written";
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error && done > 0) {
    // Only while the torn bytes are still the file's last ones: never cut another
    // writer's line.
    struct stat now {};
    // Truncates back only when the size is exactly the size before plus done. With 1000 bytes
    // before and 40 written, 1040 is cut to 1000, but 1060 means another writer appended, and
    // nothing is cut.
    if (!sized || ::fstat(fd, &now) != 0 || now.st_size != before.st_size + static_cast<off_t>(done) ||
        ::ftruncate(fd, before.st_size) != 0)
      *error += " (a part of the line stays in the file)";
  }
  return error;
}

std::optional<std::string> AppendFile::truncate(const std::filesystem::path& path) {
  const int fd = file_at(path);
  if (fd < 0) return errno_text(-fd);
  if (::ftruncate(fd, 0) != 0) return errno_text(errno);
  return std::nullopt;
}

}  // namespace valdrin::platform
