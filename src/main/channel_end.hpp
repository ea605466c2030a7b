#pragma once
// One end of the command channel's socket, served by the default GLib main context. The
// frames that come in go to a callback on the thread that runs that context. Frames to
// send may be handed over from any thread; they are written from that context as fast
// as the peer reads them, so that no sender ever waits on a peer that does not read.
#include "main/command_channel.hpp"

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace valdrin {

class ChannelEnd : public std::enable_shared_from_this<ChannelEnd> {
 public:
  using OnFrame = std::function<void(std::string payload)>;
  /// The channel ended (the peer closed it, a read or write failed, the stream broke): why.
  using OnClosed = std::function<void(const std::string& why)>;

  /// Takes the connected stream socket `fd` (made non-blocking here) and starts reading.
  static std::shared_ptr<ChannelEnd> open(int fd, OnFrame on_frame, OnClosed on_closed);
  ~ChannelEnd();
  ChannelEnd(const ChannelEnd&) = delete;
  ChannelEnd& operator=(const ChannelEnd&) = delete;

  /// Any thread: queues a whole frame. Dropped once the end is closed.
  void send(std::string frame);

  // The rest runs on the main context's thread.

  /// Reads what the peer has already sent and hands on its frames; for a peer that has
  /// ended, whose last frames may still wait in the socket.
  void drain();
  /// Writes what waits, waiting up to `timeout` for the peer to read; true when all went.
  bool flush(std::chrono::milliseconds timeout);
  /// Stops reading and writing and closes the socket; no callback comes after it.
  void close();

 private:
  ChannelEnd(int fd, OnFrame on_frame, OnClosed on_closed);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
  /// Reads up to `budget` bytes; false once the channel has ended.
  bool read_some(std::size_t budget);
  /// Takes what other threads queued and writes what the socket takes.
  void write_queued();
  void write_pending();
  void fail(const std::string& why);

  int fd_;
  OnFrame on_frame_;
  OnClosed on_closed_;
  FrameSplitter splitter_;

  std::mutex mutex_;
  std::deque<std::string> queued_;  // handed over by send(), not yet taken by the main context
  bool wake_pending_ = false;
  bool closed_ = false;

  // The main context's thread only.
  std::deque<std::string> writing_;
  std::size_t written_ = 0;  // of writing_.front()
  guint read_source_ = 0;
  guint write_source_ = 0;
};

}  // namespace valdrin
