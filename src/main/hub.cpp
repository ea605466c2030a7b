#include "main/hub.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace valdrin {

namespace {
constexpr std::uint64_t kNowhere = std::numeric_limits<std::uint64_t>::max();
}  // namespace

struct WsHub::Reader {
  // What every take reads first.
  std::uint64_t next = 0;  // sequence number of the next text to take
  std::size_t last_size = 0;  // of the last text taken
  bool gating = true;
  bool in_process = false;
  HubKeep keep = HubKeep::none;
  std::uint64_t id = 0;
  // Where the stall check found it standing, and since when.
  std::uint64_t still_at = kNowhere;
  Clock::time_point still_since{};
  // In-process: the texts dropped before it took them that it still needs, and how
  // many others it missed.
  std::deque<HubText> overflow;
  std::uint64_t missed = 0;
  std::list<Reader>::iterator self;
};

// The hub's texts, receivers and client publishers. WsHub publishes, subscribes and
// closes here; a receiver takes, waits and leaves, a publisher publishes and leaves,
// through its own shared reference.
struct WsHub::Ring {
  Ring(std::size_t capacity, std::size_t byte_limit, std::function<Clock::time_point()> clock);

  using Waiter = asio::any_completion_handler<void(boost::system::error_code)>;
  struct PendingWait {
    std::uint64_t receiver;
    Waiter handler;
  };
  struct Slot {
    HubText text;
    std::size_t size = 0;
    std::uint32_t pending = 0;    // receivers that have yet to take it
    std::uint32_t gate = 0;       // gating receivers that have yet to take it
    std::uint32_t publisher = 0;  // the client publisher's index + 1; 0: the program's own
    HubKeep keep = HubKeep::none;
  };
  struct Publisher {
    std::size_t texts = 0;  // its texts in the gated backlog
    std::size_t bytes = 0;
    HubText waiting;
    std::shared_ptr<const std::function<void()>> on_published;
    bool attached = false;
    bool queued = false;
    bool active() const { return texts > 0 || waiting; }
  };
  // What a change made under the lock leaves to do once it is released.
  struct After {
    std::list<PendingWait> woken;
    std::vector<std::shared_ptr<const std::function<void()>>> published;
    void run() {
      if (!woken.empty()) complete_all(std::move(woken), {});
      for (const auto& f : published) (*f)();
    }
    bool empty() const { return woken.empty() && published.empty(); }
  };

  // These take the lock; the functions after them run under it.
  HubReceiveResult take(Reader& r, bool& more);
  void add_wait(Reader& r, Waiter handler);
  void cancel_wait(std::uint64_t receiver);
  void drop_receiver(Reader& r);
  HubPublished client_publish(std::uint32_t index, HubText text);
  void leave_publisher(std::uint32_t index);
  void check_stalled();

  bool ready(const Reader& r) const { return r.next < tail_ || closed_ || !r.overflow.empty(); }
  void append(HubText text, std::uint32_t publisher, HubKeep keep, After& after);
  void drop_oldest();
  void release(std::uint64_t seq);
  void leave_backlog(const Slot& slot);
  void advance_floor();
  std::size_t backlog_texts() const { return tail_ - floor_ + overflow_texts_; }
  std::size_t backlog_bytes() const { return gated_bytes_ + overflow_bytes_; }
  bool room_for(const Publisher& p, std::size_t part) const;
  void admit_waiting(After& after);
  void stop_gating(Reader& r);
  void regate(Reader& r);
  void look_for_stalls(Clock::time_point now, After& after);
  template <typename F>
  void change(std::uint32_t index, F f);
  void maybe_free(std::uint32_t index);
  void take_wait(std::uint64_t receiver, std::list<PendingWait>& out);
  Reader& add_reader(bool in_process, HubKeep keep);
  struct WakeBatch;
  static void complete_all(std::list<PendingWait> waits, boost::system::error_code ec);

  // The lock comes after these two fields, not first: with it at the start of the ring
  // (next to the reference counts) bench_hub delivered about 15% less at 100 and 1,000
  // subscribers.
  std::size_t byte_limit_;
  std::size_t held_bytes_ = 0;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::uint64_t oldest_ = 0;  // sequence number of the oldest text still in reach
  std::uint64_t tail_ = 0;    // sequence number of the next text
  std::uint64_t next_id_ = 1;
  std::size_t receivers_ = 0;
  bool closed_ = false;
  std::list<PendingWait> waits_;
  std::list<Reader> readers_;
  std::vector<Reader*> in_process_;
  // The gated backlog: from the oldest text a gating receiver has yet to take to the
  // newest, with what the in-process receivers hold in their overflows.
  std::size_t gating_ = 0;
  std::uint64_t floor_ = 0;
  std::size_t gated_bytes_ = 0;
  std::size_t overflow_texts_ = 0;
  std::size_t overflow_bytes_ = 0;
  // A quarter of the hub's bounds, which the clients share, and half of them, which
  // the backlog stays under.
  std::size_t soft_texts_, soft_bytes_, hard_texts_, hard_bytes_;
  // Client publishers, their texts waiting for room, and the order of their turns.
  std::vector<Publisher> publishers_;
  std::vector<std::uint32_t> free_publishers_;
  std::deque<std::uint32_t> turns_;
  std::size_t active_ = 0;  // publishers with texts in the backlog or waiting
  std::size_t waiting_bytes_ = 0;
  std::function<Clock::time_point()> clock_;
  std::optional<Clock::time_point> last_check_;
};

WsHub::Ring::Ring(std::size_t capacity, std::size_t byte_limit, std::function<Clock::time_point()> clock)
    : byte_limit_(byte_limit),
      slots_(capacity),
      soft_texts_(std::max<std::size_t>(capacity / 4, 1)),
      soft_bytes_(byte_limit / 4),
      hard_texts_(std::max<std::size_t>(capacity / 2, 1)),
      hard_bytes_(byte_limit / 2),
      clock_(std::move(clock)) {}

void WsHub::Ring::release(std::uint64_t seq) {
  auto& slot = slots_[seq % slots_.size()];
  if (slot.text) held_bytes_ -= slot.size;
  slot.text.reset();
  slot.pending = 0;
  slot.gate = 0;
}

template <typename F>
void WsHub::Ring::change(std::uint32_t index, F f) {
  auto& p = publishers_[index];
  const bool was = p.active();
  f(p);
  if (was != p.active()) was ? --active_ : ++active_;
}

void WsHub::Ring::maybe_free(std::uint32_t index) {
  const auto& p = publishers_[index];
  if (!p.attached && !p.queued && !p.active()) free_publishers_.push_back(index);
}

void WsHub::Ring::leave_backlog(const Slot& slot) {
  gated_bytes_ -= slot.size;
  if (slot.publisher == 0) return;
  const std::uint32_t index = slot.publisher - 1;
  change(index, [&](Publisher& p) {
    --p.texts;
    p.bytes -= slot.size;
  });
  maybe_free(index);
}

void WsHub::Ring::advance_floor() {
  while (floor_ < tail_) {
    const auto& slot = slots_[floor_ % slots_.size()];
    if (slot.gate > 0) return;
    leave_backlog(slot);
    ++floor_;
  }
}

// The oldest text leaves the ring. An in-process receiver that has yet to take it keeps
// it when it needs it, and counts it missed otherwise; a gating receiver that has yet to
// take it lags past it.
void WsHub::Ring::drop_oldest() {
  const std::uint64_t seq = oldest_;
  const auto& slot = slots_[seq % slots_.size()];
  if (slot.text) {
    for (Reader* r : in_process_) {
      if (r->next > seq) continue;
      if (slot.publisher != 0 || (slot.keep != HubKeep::none && slot.keep == r->keep)) {
        r->overflow.push_back(slot.text);
        ++overflow_texts_;
        overflow_bytes_ += slot.size;
      } else {
        ++r->missed;
      }
    }
  }
  if (seq == floor_ && floor_ < tail_) {
    leave_backlog(slot);
    ++floor_;
  }
  release(seq);
  ++oldest_;
  advance_floor();
}

void WsHub::Ring::append(HubText text, std::uint32_t publisher, HubKeep keep, After& after) {
  const std::uint64_t cap = slots_.size();
  if (tail_ - oldest_ == cap) drop_oldest();
  auto& slot = slots_[tail_ % cap];
  slot.size = text->size();
  slot.pending = static_cast<std::uint32_t>(receivers_);
  slot.gate = static_cast<std::uint32_t>(gating_);
  slot.publisher = publisher;
  slot.keep = keep;
  held_bytes_ += slot.size;
  gated_bytes_ += slot.size;
  if (publisher != 0) {
    change(publisher - 1, [&](Publisher& p) {
      ++p.texts;
      p.bytes += slot.size;
    });
  }
  slot.text = std::move(text);
  ++tail_;
  advance_floor();  // at once when nobody gates
  // The newest text always stays, whatever its size.
  while (held_bytes_ > byte_limit_ && tail_ - oldest_ > 1) drop_oldest();
  after.woken.splice(after.woken.end(), waits_);
}

// A client with nothing in the gated backlog may fill it up to half the hub. Under a
// quarter of the hub, a client may hold its fair share of that quarter; beyond it, only
// a client under half its share goes on: the heaviest wait first. `part`: 1 for a new
// text, 2 for a waiting one, which goes once its client holds half as much again.
bool WsHub::Ring::room_for(const Publisher& p, std::size_t part) const {
  const std::size_t texts = backlog_texts(), bytes = backlog_bytes();
  if (texts >= hard_texts_ || bytes >= hard_bytes_) return false;
  if (p.texts == 0) return true;
  if (texts >= soft_texts_ || bytes >= soft_bytes_) part *= 2;
  const std::size_t n = std::max<std::size_t>(active_, 1);
  return p.texts * n * part < soft_texts_ && p.bytes * n * part < soft_bytes_;
}

void WsHub::Ring::admit_waiting(After& after) {
  while (!turns_.empty()) {
    const std::uint32_t index = turns_.front();
    auto& p = publishers_[index];
    if (p.waiting && !room_for(p, 2)) return;
    turns_.pop_front();
    p.queued = false;
    if (!p.waiting) {  // its client left
      maybe_free(index);
      continue;
    }
    HubText text;
    change(index, [&](Publisher& q) { text = std::move(q.waiting); });
    waiting_bytes_ -= text->size();
    append(std::move(text), index + 1, HubKeep::none, after);
    if (p.on_published) after.published.push_back(p.on_published);
  }
}

void WsHub::Ring::stop_gating(Reader& r) {
  for (std::uint64_t seq = std::max(r.next, oldest_); seq < tail_; ++seq) {
    auto& slot = slots_[seq % slots_.size()];
    if (slot.gate > 0) --slot.gate;
  }
  r.gating = false;
  --gating_;
  advance_floor();
}

void WsHub::Ring::regate(Reader& r) {
  for (std::uint64_t seq = r.next; seq < tail_; ++seq) ++slots_[seq % slots_.size()].gate;
  r.gating = true;
  r.still_at = kNowhere;
  ++gating_;
}

namespace {

// How long a client's receiver may take nothing while a client waits for it, after a
// text of `last_size` bytes.
WsHub::Clock::duration stall_time(std::size_t last_size) {
  const std::chrono::duration<double> reading(static_cast<double>(last_size) / WsHub::kSlowReadRate);
  return WsHub::kStallTime + std::chrono::duration_cast<WsHub::Clock::duration>(reading);
}

}  // namespace

void WsHub::Ring::look_for_stalls(Clock::time_point now, After& after) {
  if (turns_.empty()) return;  // nobody waits for anyone
  if (last_check_ && now - *last_check_ < kStallCheckEvery) return;
  last_check_ = now;
  bool stopped = false;
  for (Reader& r : readers_) {
    if (r.in_process || !r.gating) continue;
    if (r.next >= tail_) {
      r.still_at = kNowhere;
    } else if (r.next != r.still_at) {
      r.still_at = r.next;
      r.still_since = now;
    } else if (now - r.still_since >= stall_time(r.last_size)) {
      stop_gating(r);
      stopped = true;
    }
  }
  if (stopped) admit_waiting(after);
}

HubReceiveResult WsHub::Ring::take(Reader& r, bool& more) {
  After after;
  HubReceiveResult result;
  {
    std::lock_guard lock(mutex_);
    if (r.next < oldest_) {
      // An in-process receiver counted what it missed as it went; it gets what it kept
      // after the lag report, in order.
      const std::uint64_t missed = r.in_process ? std::exchange(r.missed, 0) : oldest_ - r.next;
      r.next = oldest_;
      if (missed > 0) {
        more = true;
        return HubLagged{missed};
      }
    }
    if (r.in_process && !r.overflow.empty()) {
      HubText text = std::move(r.overflow.front());
      r.overflow.pop_front();
      --overflow_texts_;
      overflow_bytes_ -= text->size();
      if (!turns_.empty()) admit_waiting(after);
      more = true;
      result = std::move(text);
    } else if (r.next < tail_) {
      const std::uint64_t seq = r.next++;
      auto& slot = slots_[seq % slots_.size()];
      r.last_size = slot.size;
      HubText text;
      if (slot.pending > 1) {
        --slot.pending;
        text = slot.text;
      } else {
        // The last taker: the text leaves with it, and is freed outside the lock.
        if (slot.text) held_bytes_ -= slot.size;
        text = std::move(slot.text);
        slot.pending = 0;
      }
      if (r.gating) {
        if (slot.gate > 0 && --slot.gate == 0 && seq == floor_) {
          advance_floor();
          if (!turns_.empty()) admit_waiting(after);
        }
      } else if (r.next >= floor_) {
        regate(r);
      }
      more = r.next < tail_;
      result = std::move(text);
    } else {
      more = false;
      if (closed_) return HubClosed{};
      return HubText{};
    }
  }
  if (!after.empty()) after.run();
  return result;
}

void WsHub::Ring::add_wait(Reader& r, Waiter handler) {
  std::list<PendingWait> wait;
  wait.push_back(PendingWait{r.id, std::move(handler)});
  {
    std::lock_guard lock(mutex_);
    if (!ready(r)) {
      waits_.splice(waits_.end(), wait);
      return;
    }
  }
  complete_all(std::move(wait), {});
}

// any_completion_handler's move assignment recurses in Boost 1.81: waiters are only
// ever moved by splicing list nodes and by move construction.
void WsHub::Ring::cancel_wait(std::uint64_t receiver) {
  std::list<PendingWait> taken;
  {
    std::lock_guard lock(mutex_);
    take_wait(receiver, taken);
  }
  complete_all(std::move(taken), asio::error::operation_aborted);
}

void WsHub::Ring::drop_receiver(Reader& r) {
  std::list<PendingWait> taken;
  std::deque<HubText> overflow;
  After after;
  {
    std::lock_guard lock(mutex_);
    --receivers_;
    // The texts it had yet to take no longer wait for it.
    for (std::uint64_t seq = std::max(r.next, oldest_); seq < tail_; ++seq) {
      auto& slot = slots_[seq % slots_.size()];
      if (r.gating && slot.gate > 0) --slot.gate;
      if (slot.pending > 0 && --slot.pending == 0) release(seq);
    }
    if (r.gating) --gating_;
    for (const auto& t : r.overflow) overflow_bytes_ -= t->size();
    overflow_texts_ -= r.overflow.size();
    overflow.swap(r.overflow);
    std::erase(in_process_, &r);
    take_wait(r.id, taken);
    readers_.erase(r.self);
    advance_floor();
    if (!turns_.empty()) admit_waiting(after);
  }
  complete_all(std::move(taken), asio::error::operation_aborted);
  after.run();
}

void WsHub::Ring::take_wait(std::uint64_t receiver, std::list<PendingWait>& out) {
  for (auto it = waits_.begin(); it != waits_.end(); ++it) {
    if (it->receiver == receiver) {
      out.splice(out.end(), waits_, it);
      return;
    }
  }
}

WsHub::Reader& WsHub::Ring::add_reader(bool in_process, HubKeep keep) {
  ++receivers_;
  ++gating_;
  auto& r = readers_.emplace_back();
  r.id = next_id_++;
  r.next = tail_;
  r.in_process = in_process;
  r.keep = keep;
  r.self = std::prev(readers_.end());
  if (in_process) in_process_.push_back(&r);
  return r;
}

HubPublished WsHub::Ring::client_publish(std::uint32_t index, HubText text) {
  After after;
  HubPublished result = HubPublished::now;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || receivers_ == 0) return HubPublished::now;  // dropped, as the program's own
    auto& p = publishers_[index];
    if (p.waiting) return HubPublished::refused;
    if (room_for(p, 1)) {
      append(std::move(text), index + 1, HubKeep::none, after);
    } else if (waiting_bytes_ + text->size() > byte_limit_) {
      result = HubPublished::refused;
    } else {
      waiting_bytes_ += text->size();
      change(index, [&](Publisher& q) { q.waiting = std::move(text); });
      if (!p.queued) {
        turns_.push_back(index);
        p.queued = true;
      }
      result = HubPublished::waiting;
      look_for_stalls(clock_(), after);
    }
  }
  after.run();
  return result;
}

void WsHub::Ring::leave_publisher(std::uint32_t index) {
  HubText dropped;
  After after;
  {
    std::lock_guard lock(mutex_);
    auto& p = publishers_[index];
    if (p.waiting) waiting_bytes_ -= p.waiting->size();
    change(index, [&](Publisher& q) { dropped = std::move(q.waiting); });
    p.attached = false;
    p.on_published.reset();
    maybe_free(index);
    // One client fewer shares the backlog.
    if (!turns_.empty()) admit_waiting(after);
  }
  after.run();
}

void WsHub::Ring::check_stalled() {
  After after;
  {
    std::lock_guard lock(mutex_);
    look_for_stalls(clock_(), after);
  }
  after.run();
}

namespace {

// Waiters resumed in one turn of their strand before the rest go to the back of its
// queue: a connection on the same strand that reads a burst gets to publish the rest
// of it in between, and the writers after it find the burst whole.
constexpr std::size_t kWaitersPerTurn = 4;
// Beyond this many executors in one wake-up, waiters are handed over one by one.
constexpr std::size_t kMaxBatches = 64;

asio::any_completion_executor executor_of(const asio::any_completion_handler<void(boost::system::error_code)>& h) {
  return asio::get_associated_executor(h, asio::system_executor());
}

}  // namespace

struct WsHub::Ring::WakeBatch {
  std::list<PendingWait> waits;
  boost::system::error_code ec;

  void operator()() {
    for (std::size_t n = 0; n < kWaitersPerTurn && !waits.empty(); ++n) {
      std::list<PendingWait> one;
      one.splice(one.end(), waits, waits.begin());
      auto& w = one.front();
      asio::get_associated_cancellation_slot(w.handler).clear();
      std::move(w.handler)(ec);
    }
    if (!waits.empty()) {
      const auto ex = executor_of(waits.front().handler);
      asio::dispatch(ex, std::move(*this));
    }
  }
};

void WsHub::Ring::complete_all(std::list<PendingWait> waits, boost::system::error_code ec) {
  // Each waiter resumes through its own executor (a task's strand). Waiters that share
  // a strand (the WebSocket sessions) are handed over together: one hand-over per
  // strand instead of one per waiter, and they resume in subscription order. The
  // executors are looked up here each time rather than kept with the waiters, so
  // that no copy of one is shared between threads.
  std::vector<std::pair<asio::any_completion_executor, WakeBatch>> batches;
  while (!waits.empty()) {
    auto ex = executor_of(waits.front().handler);
    auto batch = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.first == ex; });
    if (batch == batches.end()) {
      if (batches.size() == kMaxBatches) {
        WakeBatch alone{{}, ec};
        alone.waits.splice(alone.waits.end(), waits, waits.begin());
        asio::dispatch(ex, std::move(alone));
        continue;
      }
      batch = batches.insert(batches.end(), {std::move(ex), WakeBatch{{}, ec}});
    }
    batch->second.waits.splice(batch->second.waits.end(), waits, waits.begin());
  }
  for (auto& [ex, batch] : batches) asio::dispatch(ex, std::move(batch));
}

// Receiver.

HubReceiver::HubReceiver(HubReceiver&& o) noexcept
    : ring_(std::move(o.ring_)), reader_(std::exchange(o.reader_, nullptr)) {}

HubReceiver& HubReceiver::operator=(HubReceiver&& o) noexcept {
  if (this != &o) {
    if (ring_) ring_->drop_receiver(*reader_);
    ring_ = std::move(o.ring_);
    reader_ = std::exchange(o.reader_, nullptr);
  }
  return *this;
}

HubReceiver::~HubReceiver() {
  if (ring_) ring_->drop_receiver(*reader_);
}

HubReceiveResult HubReceiver::try_receive() {
  bool more = false;
  return try_receive(more);
}

HubReceiveResult HubReceiver::try_receive(bool& more) {
  more = false;
  if (!ring_) return HubClosed{};
  return ring_->take(*reader_, more);
}

void HubReceiver::start_wait(asio::any_completion_handler<void(boost::system::error_code)> handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([ring = ring_, id = reader_->id](asio::cancellation_type) { ring->cancel_wait(id); });
  }
  ring_->add_wait(*reader_, std::move(handler));
}

asio::awaitable<HubReceiveResult> HubReceiver::receive() {
  for (;;) {
    auto r = try_receive();
    if (auto* t = std::get_if<HubText>(&r); !t || *t) co_return r;
    co_await async_wait_ready(asio::use_awaitable);
  }
}

// Publisher.

HubPublisher::HubPublisher(HubPublisher&& o) noexcept : ring_(std::move(o.ring_)), index_(o.index_) {}

HubPublisher& HubPublisher::operator=(HubPublisher&& o) noexcept {
  if (this != &o) {
    leave();
    ring_ = std::move(o.ring_);
    index_ = o.index_;
  }
  return *this;
}

HubPublisher::~HubPublisher() { leave(); }

void HubPublisher::leave() {
  if (ring_) ring_->leave_publisher(index_);
  ring_.reset();
}

HubPublished HubPublisher::publish(HubText text) {
  if (!ring_) return HubPublished::refused;
  return ring_->client_publish(index_, std::move(text));
}

// Hub.

WsHub::WsHub(std::size_t capacity, std::size_t byte_limit, std::function<Clock::time_point()> clock)
    : ring_(std::make_shared<Ring>(capacity, byte_limit, std::move(clock))) {}

void WsHub::publish(std::string text, HubKeep keep) {
  publish(std::make_shared<const std::string>(std::move(text)), keep);
}

void WsHub::publish(HubText text, HubKeep keep) {
  Ring& r = *ring_;
  Ring::After after;
  {
    std::lock_guard lock(r.mutex_);
    if (r.closed_ || r.receivers_ == 0) return;
    r.append(std::move(text), 0, keep, after);
  }
  after.run();
}

HubPublisher WsHub::client_publisher(std::function<void()> on_published) {
  Ring& r = *ring_;
  std::lock_guard lock(r.mutex_);
  std::uint32_t index;
  if (!r.free_publishers_.empty()) {
    index = r.free_publishers_.back();
    r.free_publishers_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(r.publishers_.size());
    r.publishers_.emplace_back();
  }
  auto& p = r.publishers_[index];
  p = Ring::Publisher{};
  p.attached = true;
  if (on_published) p.on_published = std::make_shared<const std::function<void()>>(std::move(on_published));
  return HubPublisher(ring_, index);
}

HubReceiver WsHub::subscribe() {
  Ring& r = *ring_;
  std::lock_guard lock(r.mutex_);
  return HubReceiver(ring_, &r.add_reader(false, HubKeep::none));
}

HubReceiver WsHub::subscribe_in_process(HubKeep keep) {
  Ring& r = *ring_;
  std::lock_guard lock(r.mutex_);
  return HubReceiver(ring_, &r.add_reader(true, keep));
}

void WsHub::close() {
  Ring& r = *ring_;
  std::list<Ring::PendingWait> woken;
  {
    std::lock_guard lock(r.mutex_);
    r.closed_ = true;
    woken.swap(r.waits_);
  }
  Ring::complete_all(std::move(woken), {});
}

std::size_t WsHub::receiver_count() const {
  const Ring& r = *ring_;
  std::lock_guard lock(r.mutex_);
  return r.receivers_;
}

std::size_t WsHub::held_bytes() const {
  const Ring& r = *ring_;
  std::lock_guard lock(r.mutex_);
  return r.held_bytes_;
}

void WsHub::check_stalled() { ring_->check_stalled(); }

}  // namespace valdrin
