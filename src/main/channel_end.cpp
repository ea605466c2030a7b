/*
 * Serves one non-blocking socket from the default GLib main context: a read watch feeds received
 * bytes through a FrameSplitter and hands each whole payload to on_frame_, while send() queues
 * frames under a mutex and wakes the context with an idle source that moves them into writing_ and
 * writes them. When the socket is full, a write watch resumes writing once the peer reads. Each
 * GLib source holds only a weak_ptr to the end. Any ending, whether by the peer, an I/O error or
 * an oversized frame, goes through fail(), which closes once and then reports why.
 */
#include "main/channel_end.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace valdrin {

namespace {

// GLib sources hold the end weakly: one that fires after the end has gone does nothing.
using Weak = std::weak_ptr<ChannelEnd>;
// Destroy notifier for every source: frees the heap weak_ptr when GLib drops the source, whether
// it was removed or returned G_SOURCE_REMOVE.
void drop_weak(gpointer p) { delete static_cast<Weak*>(p); }

// One recv() fills at most this much; read_some loops over chunks until its budget is spent.
constexpr std::size_t kReadChunk = 64 * 1024;
// Read per pass of the main loop: a long answer comes in several passes, between which
// the window goes on drawing.
constexpr std::size_t kReadBudget = 4 * 1024 * 1024;

}  // namespace

ChannelEnd::ChannelEnd(int fd, OnFrame on_frame, OnClosed on_closed)
    : fd_(fd), on_frame_(std::move(on_frame)), on_closed_(std::move(on_closed)) {}

std::shared_ptr<ChannelEnd> ChannelEnd::open(int fd, OnFrame on_frame, OnClosed on_closed) {
  std::shared_ptr<ChannelEnd> end(new ChannelEnd(fd, std::move(on_frame), std::move(on_closed)));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto readable = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
  end->read_source_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, readable, on_readable, new Weak(end), drop_weak);
  return end;
}

ChannelEnd::~ChannelEnd() {
  // The last holder may be a command thread that answered late: removing a source is
  // safe from any thread, and none of ours is running (each holds the end while it runs).
  if (closed_) return;
  if (read_source_) g_source_remove(read_source_);
  if (write_source_) g_source_remove(write_source_);
  ::close(fd_);
}

void ChannelEnd::send(std::string frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queued_.push_back(std::move(frame));
    // A wake already scheduled will take this frame too, so frames sent in a burst share one idle
    // callback.
    if (wake_pending_) return;
    wake_pending_ = true;
  }
  // Always through the main context, even from its own thread: only it touches the socket.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        if (auto self = static_cast<Weak*>(p)->lock()) self->write_queued();
        return G_SOURCE_REMOVE;
      },
      new Weak(weak_from_this()), drop_weak);
}

gboolean ChannelEnd::on_readable(gint, GIOCondition, gpointer p) {
  auto self = static_cast<Weak*>(p)->lock();
  if (!self) return G_SOURCE_REMOVE;
  return self->read_some(kReadBudget) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean ChannelEnd::on_writable(gint, GIOCondition, gpointer p) {
  auto self = static_cast<Weak*>(p)->lock();
  if (!self) return G_SOURCE_REMOVE;
  // Cleared first because returning G_SOURCE_REMOVE ends this source; write_pending() adds a new
  // watch if the socket fills again.
  self->write_source_ = 0;
  self->write_pending();  // watches again when the socket is still full
  return G_SOURCE_REMOVE;
}

bool ChannelEnd::read_some(std::size_t budget) {
  char chunk[kReadChunk];
  std::size_t taken = 0;
  // The budget counts bytes taken in this pass: with 4 MiB and 64 KiB chunks, at most 64 full
  // reads happen before control goes back to the loop, and true keeps the watch.
  while (!closed_ && taken < budget) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) {
      fail("the other end closed the channel");
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      fail(std::string("reading the channel failed: ") + std::strerror(errno));
      return false;
    }
    taken += static_cast<std::size_t>(n);
    splitter_.feed({chunk, static_cast<std::size_t>(n)});
    // closed_ is checked again because on_frame_ may close the end from within.
    while (!closed_) {
      auto payload = splitter_.next();
      if (!payload) break;
      on_frame_(std::move(*payload));
    }
    if (splitter_.broken()) {
      fail("the channel sent a frame longer than " + std::to_string(kMaxChannelFrame) + " bytes");
      return false;
    }
  }
  // False when a callback closed the end, so on_readable drops its source.
  return !closed_;
}

void ChannelEnd::drain() {
  // size_t(-1) is an unbounded budget: reads until EAGAIN or the end of the channel.
  if (!closed_) read_some(static_cast<std::size_t>(-1));
}

void ChannelEnd::write_queued() {
  {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
    if (closed_) return;
    // Frames are moved while the lock is held; the socket writes happen after it is released, so
    // senders never wait on the peer.
    for (auto& frame : queued_) writing_.push_back(std::move(frame));
    queued_.clear();
  }
  write_pending();
}

void ChannelEnd::write_pending() {
  while (!closed_ && !writing_.empty()) {
    const std::string& frame = writing_.front();
    // written_ resumes a frame that a short send left partly written; MSG_NOSIGNAL turns a closed
    // peer into an EPIPE error rather than a SIGPIPE.
    const ssize_t n = ::send(fd_, frame.data() + written_, frame.size() - written_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Only one write watch exists at a time; an existing one will call write_pending again.
        if (!write_source_)
          write_source_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd_,
                                             static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR), on_writable,
                                             new Weak(weak_from_this()), drop_weak);
        return;
      }
      fail(std::string("writing the channel failed: ") + std::strerror(errno));
      return;
    }
    written_ += static_cast<std::size_t>(n);
    // A partial send leaves the frame at the front: a 100-byte frame sent as 60 and then 40 bytes
    // keeps written_ at 60 between the two sends.
    if (written_ == frame.size()) {
      writing_.pop_front();
      written_ = 0;
    }
  }
}

bool ChannelEnd::flush(std::chrono::milliseconds timeout) {
  write_queued();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_ && !writing_.empty()) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline has passed with bytes still waiting.
    if (left.count() <= 0) return false;
    pollfd out{fd_, POLLOUT, 0};
    // poll's readiness is not inspected: write_pending() simply tries again and returns on EAGAIN,
    // and a timeout falls through to the deadline check.
    if (::poll(&out, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    write_pending();
  }
  return !closed_ && writing_.empty();
}

void ChannelEnd::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Set under the mutex so that send() on other threads stops queueing from here on.
    closed_ = true;
    queued_.clear();
  }
  if (read_source_) g_source_remove(std::exchange(read_source_, 0));
  if (write_source_) g_source_remove(std::exchange(write_source_, 0));
  writing_.clear();
  ::close(fd_);
}

void ChannelEnd::fail(const std::string& why) {
  if (closed_) return;
  auto self = shared_from_this();  // the callback may drop the owner's reference
  close();
  if (on_closed_) on_closed_(why);
}

}  // namespace valdrin
