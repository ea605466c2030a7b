#include "main/hub.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace valdrin {

// The hub's texts and waiting receivers. WsHub publishes, subscribes and closes here; a
// receiver takes, waits and leaves through its own shared reference.
struct WsHub::Ring {
  Ring(std::size_t capacity, std::size_t byte_limit);

  using Waiter = asio::any_completion_handler<void(boost::system::error_code)>;
  struct PendingWait {
    std::uint64_t receiver;
    Waiter handler;
  };
  struct Slot {
    HubText text;
    std::size_t pending = 0;  // receivers that have yet to take it
  };
  struct Keeper {
    std::uint64_t receiver;
    HubKeep kind;
    std::deque<std::pair<std::uint64_t, HubText>> kept;  // sequence number, text
    std::size_t kept_bytes = 0;
    void push(std::uint64_t seq, const HubText& text);
    void pop();
  };

  HubReceiveResult take(std::uint64_t receiver, std::uint64_t& next, bool& more);
  bool ready(std::uint64_t next) const;
  void add_wait(std::uint64_t receiver, std::uint64_t next, Waiter handler);
  void cancel_wait(std::uint64_t receiver);
  void drop_receiver(std::uint64_t receiver, std::uint64_t next);
  void take_wait(std::uint64_t receiver, std::list<PendingWait>& out);
  void release(std::uint64_t seq);
  Keeper* keeper(std::uint64_t receiver);
  struct WakeBatch;
  static void complete_all(std::list<PendingWait> waits, boost::system::error_code ec);

  // The lock comes after these two fields, not first: with it at the start of the ring
  // (next to the reference counts) bench_hub delivered about 15% less at 100 and 1,000
  // subscribers.
  std::size_t byte_limit_;
  std::size_t held_bytes_ = 0;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<Keeper> keepers_;
  std::uint64_t oldest_ = 0;  // sequence number of the oldest text still in reach
  std::uint64_t tail_ = 0;    // sequence number of the next text
  std::uint64_t next_id_ = 1;
  std::size_t receivers_ = 0;
  bool closed_ = false;
  std::list<PendingWait> waits_;
};

WsHub::Ring::Ring(std::size_t capacity, std::size_t byte_limit) : byte_limit_(byte_limit), slots_(capacity) {}

void WsHub::Ring::release(std::uint64_t seq) {
  auto& slot = slots_[seq % slots_.size()];
  if (slot.text) held_bytes_ -= slot.text->size();
  slot.text.reset();
  slot.pending = 0;
}

void WsHub::Ring::Keeper::push(std::uint64_t seq, const HubText& text) {
  kept.emplace_back(seq, text);
  kept_bytes += text->size();
  while (kept.size() > kMaxKept || (kept_bytes > kMaxKeptBytes && kept.size() > 1)) pop();
}

void WsHub::Ring::Keeper::pop() {
  kept_bytes -= kept.front().second->size();
  kept.pop_front();
}

WsHub::Ring::Keeper* WsHub::Ring::keeper(std::uint64_t receiver) {
  for (auto& k : keepers_)
    if (k.receiver == receiver) return &k;
  return nullptr;
}

bool WsHub::Ring::ready(std::uint64_t next) const { return next < tail_ || closed_; }

HubReceiveResult WsHub::Ring::take(std::uint64_t receiver, std::uint64_t& next, bool& more) {
  std::lock_guard lock(mutex_);
  auto* k = keepers_.empty() ? nullptr : keeper(receiver);
  auto kept_behind = [&] { return k && !k->kept.empty() && k->kept.front().first < next; };
  if (next < oldest_) {
    // Kept texts in the stretch that was lost come after the lag report, in order.
    std::uint64_t kept_in_gap = 0;
    if (k) {
      for (const auto& [seq, text] : k->kept) {
        if (seq >= oldest_) break;
        if (seq >= next) ++kept_in_gap;
      }
    }
    const std::uint64_t missed = oldest_ - next - kept_in_gap;
    next = oldest_;
    if (missed > 0) {
      more = true;
      return HubLagged{missed};
    }
  }
  if (kept_behind()) {
    HubText text = k->kept.front().second;
    k->pop();
    more = true;
    return text;
  }
  if (next < tail_) {
    auto& slot = slots_[next % slots_.size()];
    HubText text;
    if (slot.pending > 1) {
      --slot.pending;
      text = slot.text;
    } else {
      // The last taker: the text leaves with it, and is freed outside the lock.
      if (slot.text) held_bytes_ -= slot.text->size();
      text = std::move(slot.text);
      slot.pending = 0;
    }
    if (k && !k->kept.empty() && k->kept.front().first == next) k->pop();
    ++next;
    more = next < tail_;
    return text;
  }
  more = false;
  if (closed_) return HubClosed{};
  return HubText{};
}

void WsHub::Ring::add_wait(std::uint64_t receiver, std::uint64_t next, Waiter handler) {
  std::list<PendingWait> wait;
  wait.push_back(PendingWait{receiver, std::move(handler)});
  {
    std::lock_guard lock(mutex_);
    if (!ready(next)) {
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

void WsHub::Ring::drop_receiver(std::uint64_t receiver, std::uint64_t next) {
  std::list<PendingWait> taken;
  {
    std::lock_guard lock(mutex_);
    --receivers_;
    // The texts it had yet to take no longer wait for it.
    for (std::uint64_t seq = std::max(next, oldest_); seq < tail_; ++seq) {
      auto& slot = slots_[seq % slots_.size()];
      if (slot.pending > 0 && --slot.pending == 0) release(seq);
    }
    std::erase_if(keepers_, [&](const Keeper& k) { return k.receiver == receiver; });
    take_wait(receiver, taken);
  }
  complete_all(std::move(taken), asio::error::operation_aborted);
}

void WsHub::Ring::take_wait(std::uint64_t receiver, std::list<PendingWait>& out) {
  for (auto it = waits_.begin(); it != waits_.end(); ++it) {
    if (it->receiver == receiver) {
      out.splice(out.end(), waits_, it);
      return;
    }
  }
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

HubReceiver::HubReceiver(HubReceiver&& o) noexcept
    : ring_(std::move(o.ring_)), next_(o.next_), id_(o.id_) {}

HubReceiver& HubReceiver::operator=(HubReceiver&& o) noexcept {
  if (this != &o) {
    if (ring_) ring_->drop_receiver(id_, next_);
    ring_ = std::move(o.ring_);
    next_ = o.next_;
    id_ = o.id_;
  }
  return *this;
}

HubReceiver::~HubReceiver() {
  if (ring_) ring_->drop_receiver(id_, next_);
}

HubReceiveResult HubReceiver::try_receive() {
  bool more = false;
  return try_receive(more);
}

HubReceiveResult HubReceiver::try_receive(bool& more) {
  more = false;
  if (!ring_) return HubClosed{};
  return ring_->take(id_, next_, more);
}

void HubReceiver::start_wait(asio::any_completion_handler<void(boost::system::error_code)> handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([ring = ring_, id = id_](asio::cancellation_type) { ring->cancel_wait(id); });
  }
  ring_->add_wait(id_, next_, std::move(handler));
}

asio::awaitable<HubReceiveResult> HubReceiver::receive() {
  for (;;) {
    auto r = try_receive();
    if (auto* t = std::get_if<HubText>(&r); !t || *t) co_return r;
    co_await async_wait_ready(asio::use_awaitable);
  }
}

WsHub::WsHub(std::size_t capacity, std::size_t byte_limit)
    : ring_(std::make_shared<Ring>(capacity, byte_limit)) {}

void WsHub::publish(std::string text, HubKeep keep) {
  publish(std::make_shared<const std::string>(std::move(text)), keep);
}

void WsHub::publish(HubText text, HubKeep keep) {
  Ring& r = *ring_;
  std::list<Ring::PendingWait> woken;
  {
    std::lock_guard lock(r.mutex_);
    if (r.closed_ || r.receivers_ == 0) return;
    const std::uint64_t cap = r.slots_.size();
    if (r.tail_ - r.oldest_ == cap) r.release(r.oldest_++);
    auto& slot = r.slots_[r.tail_ % cap];
    r.held_bytes_ += text->size();
    slot.pending = r.receivers_;
    if (keep != HubKeep::none) {
      for (auto& k : r.keepers_) {
        if (k.kind == keep) k.push(r.tail_, text);
      }
    }
    slot.text = std::move(text);
    ++r.tail_;
    // The newest text always stays, whatever its size.
    while (r.held_bytes_ > r.byte_limit_ && r.tail_ - r.oldest_ > 1) r.release(r.oldest_++);
    woken.swap(r.waits_);
  }
  Ring::complete_all(std::move(woken), {});
}

HubReceiver WsHub::subscribe() { return subscribe_keeping(HubKeep::none); }

HubReceiver WsHub::subscribe_keeping(HubKeep keeping) {
  Ring& r = *ring_;
  std::lock_guard lock(r.mutex_);
  ++r.receivers_;
  const auto id = r.next_id_++;
  if (keeping != HubKeep::none) r.keepers_.push_back(Ring::Keeper{id, keeping, {}});
  return HubReceiver(ring_, r.tail_, id);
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

}  // namespace valdrin
