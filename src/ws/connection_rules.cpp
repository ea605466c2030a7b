/*
 * Keeps the per-connection clocks as plain time points. The connection reports reads, writes,
 * pings and closes, then asks due for the verdict at the current time and next_deadline for when
 * to ask again.
 */
#include "ws/connection_rules.hpp"

#include <algorithm>

namespace valdrin::ws {

ConnectionRules::ConnectionRules(const SessionLimits& limits, Time opened) : limits_(limits), last_message_(opened) {}

void ConnectionRules::decoded(bool in_frame, bool in_message, Time now) {
  in_message_ = in_message;
  if (!in_frame) frame_since_.reset();
  else if (!frame_since_) frame_since_ = now;
}

void ConnectionRules::message(Time now) { last_message_ = now; }

// Each control frame is paid for by one interval, the burst in advance.
bool ConnectionRules::control_frame(Time now) {
  // The debt grows by one interval per frame, counted from the later of now and the old debt. At
  // 64 a second the burst reaches 16 s ahead, so 1024 frames at one instant pass and the 1025th
  // returns false.
  control_frames_until_ = std::max(control_frames_until_, now) + kControlFrameInterval;
  return control_frames_until_ - now <= kControlFrameInterval * kControlFrameBurst;
}

bool ConnectionRules::ping(bool pong_queued, Time now) {
  if (!pong_owed_since_) pong_owed_since_ = now;
  return !pong_queued;
}

void ConnectionRules::pause() { reading_ = false; }

// Restarting the idle and unfinished-frame clocks means the time spent paused is never counted
// against the client.
void ConnectionRules::resume(Time now) {
  if (stopped_ || reading_) return;
  reading_ = true;
  last_message_ = now;
  if (frame_since_) frame_since_ = now;
}

void ConnectionRules::write_started(Time now) {
  writing_ = true;
  write_since_ = now;
}

void ConnectionRules::write_finished(bool pong_left) {
  writing_ = false;
  if (!pong_left) pong_owed_since_.reset();
}

void ConnectionRules::close_queued(Time now, bool quick) {
  if (close_queued_) return;
  close_queued_ = true;
  quick_close_ = quick;
  close_deadline_ = now + limits_.write_timeout;
}

void ConnectionRules::close_written(Time now) {
  // This only shortens the deadline: a close whose write deadline is nearer than one second keeps
  // that nearer deadline.
  if (quick_close_) close_deadline_ = std::min(close_deadline_, now + kQuickAnswer);
}

ConnectionRules::Due ConnectionRules::due(Time now) const {
  // The end limits apply even while reading is paused or stopped, so a client cannot escape them
  // by not being read.
  if ((writing_ && now - write_since_ >= limits_.write_timeout) ||
      (pong_owed_since_ && now - *pong_owed_since_ >= limits_.write_timeout) || (close_queued_ && now >= close_deadline_))
    return Due::end;
  if (!reading_) return Due::nothing;
  if (frame_since_ && now - *frame_since_ >= limits_.message_timeout) return Due::message_too_slow;
  if (limits_.idle_timeout && !close_queued_ && !in_message_ && now - last_message_ >= *limits_.idle_timeout)
    return Due::idle;
  return Due::nothing;
}

std::optional<ConnectionRules::Time> ConnectionRules::next_deadline() const {
  std::optional<Time> at;
  const auto consider = [&](Time t) {
    if (!at || t < *at) at = t;
  };
  if (writing_) consider(write_since_ + limits_.write_timeout);
  if (pong_owed_since_) consider(*pong_owed_since_ + limits_.write_timeout);
  if (close_queued_) consider(close_deadline_);
  if (reading_) {
    if (frame_since_) consider(*frame_since_ + limits_.message_timeout);
    // The same conditions as due: the idle limit is skipped while a close is queued or a message
    // is part-way.
    if (limits_.idle_timeout && !close_queued_ && !in_message_) consider(last_message_ + *limits_.idle_timeout);
  }
  return at;
}

}  // namespace valdrin::ws
