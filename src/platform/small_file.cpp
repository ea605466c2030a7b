/*
 * Reads a whole file through a close-on-exec descriptor, appending 4096-byte chunks until end of
 * file; a failed open or a read error yields nullopt.
 */
#include "platform/small_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace valdrin::platform {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  // An interrupted read (EINTR) goes round again; only a zero-byte read ends the loop.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace valdrin::platform
