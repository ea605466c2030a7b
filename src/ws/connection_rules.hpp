#pragma once
// What one WebSocket connection allows its client, apart from the socket: how long a
// message, a write and the closing handshake may take, how long the client may go
// without sending a message, and what its pings get. The connection tells it what
// happened and when; it answers what is due, and when to look again. No socket, timer
// or clock of its own.
#include "ws/session_limits.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace valdrin::ws {

class ConnectionRules {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  /// How long a client that broke the rules or fell silent has to answer the close
  /// frame once it is written; any other close waits as long as a write may take.
  static constexpr std::chrono::seconds kQuickAnswer{1};
  /// Pings and pongs a client may send: this many at once, and one more each interval.
  /// A client pings every few seconds at most; one that sends more is closed, so that
  /// reading its control frames costs a bounded amount of work, whether or not it reads
  /// the answers.
  static constexpr std::uint32_t kControlFrameBurst = 1024;
  static constexpr std::chrono::microseconds kControlFrameInterval{15'625};  // 64 a second

  ConnectionRules(const SessionLimits& limits, Time opened);

  // The client's side.

  /// After each item and at the end of each read: whether a frame is left unfinished
  /// (`in_frame`), and whether it belongs to a text or binary message (`in_message`).
  /// The unfinished-message clock starts at the first read that leaves a frame
  /// unfinished and stops when none is.
  void decoded(bool in_frame, bool in_message, Time now);
  /// A whole text or binary message: the idle clock starts again. Pings and pongs do
  /// not: a client that only pings is idle.
  void message(Time now);

  /// A ping or a pong came: false when it is one too many.
  bool control_frame(Time now);
  /// A ping came. `pong_queued`: a pong waits in the queue, not yet being written; it
  /// then answers this ping too (true is returned when a pong is to be queued). From the
  /// first pong owed until none is, the client has a write time-out to take them: one
  /// that keeps pinging and never reads is ended, however slowly its send buffer grows.
  bool ping(bool pong_queued, Time now);
  /// While a pong waits behind a write, the client is not read: it pings faster than it
  /// takes the answers, and what it sends meanwhile can wait in its own buffers.
  bool holds_reading(bool pong_queued) const { return writing_ && pong_queued; }

  /// The route stopped reading the client, and lets it go on. While it does not read,
  /// neither the unfinished message nor the idle limit runs; both start again at resume.
  void pause();
  void resume(Time now);
  /// No more messages will be read: the client ended its stream or broke the protocol.
  void stop_reading() { reading_ = false; stopped_ = true; }

  // The server's side.

  void write_started(Time now);
  /// `pong_left`: a pong is still queued.
  void write_finished(bool pong_left);
  /// `quick`: the client broke the rules or fell silent; once the frame is written it has
  /// kQuickAnswer to answer, not a whole write time-out.
  void close_queued(Time now, bool quick);
  void close_written(Time now);
  bool close_pending() const { return close_queued_; }

  enum class Due {
    nothing,
    end,                // a write, a pong or the closing handshake took too long: nothing is left to wait for
    message_too_slow,   // close with 1008
    idle,               // close with 1001
  };
  Due due(Time now) const;
  /// When the next limit falls due; nullopt while none applies.
  std::optional<Time> next_deadline() const;

 private:
  SessionLimits limits_;
  // Reading.
  bool reading_ = true;
  bool stopped_ = false;
  bool in_message_ = false;
  std::optional<Time> frame_since_;
  Time last_message_;
  std::optional<Time> pong_owed_since_;
  Time control_frames_until_{};  // when the control frames read so far are paid for
  // Writing.
  bool writing_ = false;
  Time write_since_{};
  bool close_queued_ = false;
  bool quick_close_ = false;
  Time close_deadline_{};
};

}  // namespace valdrin::ws
