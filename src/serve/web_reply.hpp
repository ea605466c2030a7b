#pragma once
// One answer of the web application, independent of the HTTP library that sends it.
#include "serve/cors.hpp"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace valdrin::serve {

/// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

/// Bytes of an open file to send as the body.
struct FileSlice {
  UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct WebReply {
  unsigned status = 200;
  HeaderList headers;
  /// The body when `file` is empty.
  std::string body;
  std::optional<FileSlice> file;
  /// HEAD: the headers (Content-Length included) of the GET answer, and no body.
  bool head = false;
  /// GET /ws: hand the connection to the WebSocket handshake; `headers` go on its answer.
  bool websocket = false;

  std::uint64_t content_length() const { return file ? file->length : body.size(); }
};

}  // namespace valdrin::serve
