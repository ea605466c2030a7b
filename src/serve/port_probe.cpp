/*
 * Tests whether something on the loopback address accepts TCP connections on a port by starting a
 * non-blocking connect, waiting for it at most kPortProbeTimeout, and reading the socket's pending
 * error to learn the outcome.
 */
#include "serve/port_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace valdrin::serve {

bool is_port_alive(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool alive = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    alive = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
      // A signal interrupting poll is retried, so it does not count as a dead port; each retry
      // waits the full timeout again.
      rc = ::poll(&p, 1, static_cast<int>(kPortProbeTimeout.count()));
    } while (rc < 0 && errno == EINTR);
    // rc is 0 on timeout, and the port then counts as not alive.
    if (rc == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      // Writability only says the connect finished; SO_ERROR tells a completed connection (0) from
      // a refused one.
      alive = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return alive;
}

}  // namespace valdrin::serve
