#include "main/hub.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace valdrin {

HubChannel::HubChannel(std::size_t capacity) : slots_(capacity) {}

void HubChannel::publish(HubText text) {
  std::list<PendingWait> woken;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || receivers_ == 0) return;
    slots_[tail_ % slots_.size()] = std::move(text);
    ++tail_;
    woken.swap(waits_);
  }
  for (auto& w : woken) complete(std::move(w.handler), {});
}

HubReceiver HubChannel::subscribe() {
  std::lock_guard lock(mutex_);
  ++receivers_;
  return HubReceiver(shared_from_this(), tail_, next_id_++);
}

void HubChannel::close() {
  std::list<PendingWait> woken;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    woken.swap(waits_);
  }
  for (auto& w : woken) complete(std::move(w.handler), {});
}

std::size_t HubChannel::receiver_count() const {
  std::lock_guard lock(mutex_);
  return receivers_;
}

bool HubChannel::ready(std::uint64_t next) const { return next < tail_ || closed_; }

HubReceiveResult HubChannel::take(std::uint64_t& next) {
  std::lock_guard lock(mutex_);
  const std::uint64_t cap = slots_.size();
  const std::uint64_t oldest = tail_ > cap ? tail_ - cap : 0;
  if (next < oldest) {
    HubLagged lag{oldest - next};
    next = oldest;
    return lag;
  }
  if (next < tail_) return slots_[next++ % cap];
  if (closed_) return HubClosed{};
  return HubText{};
}

void HubChannel::add_wait(std::uint64_t receiver, std::uint64_t next, Waiter handler) {
  {
    std::lock_guard lock(mutex_);
    if (!ready(next)) {
      waits_.push_back(PendingWait{receiver, std::move(handler)});
      return;
    }
  }
  complete(std::move(handler), {});
}

// any_completion_handler's move assignment recurses in Boost 1.81: waiters are only
// ever moved by splicing list nodes and by move construction.
void HubChannel::cancel_wait(std::uint64_t receiver) {
  std::list<PendingWait> taken;
  {
    std::lock_guard lock(mutex_);
    take_wait(receiver, taken);
  }
  for (auto& w : taken) complete(std::move(w.handler), asio::error::operation_aborted);
}

void HubChannel::drop_receiver(std::uint64_t receiver) {
  std::list<PendingWait> taken;
  {
    std::lock_guard lock(mutex_);
    --receivers_;
    take_wait(receiver, taken);
  }
  for (auto& w : taken) complete(std::move(w.handler), asio::error::operation_aborted);
}

void HubChannel::take_wait(std::uint64_t receiver, std::list<PendingWait>& out) {
  for (auto it = waits_.begin(); it != waits_.end(); ++it) {
    if (it->receiver == receiver) {
      out.splice(out.end(), waits_, it);
      return;
    }
  }
}

void HubChannel::complete(Waiter handler, boost::system::error_code ec) {
  // Dispatch through the waiter's own executor (a task's strand): it resumes there,
  // never inside the publisher's call.
  auto ex = asio::get_associated_executor(handler, asio::system_executor());
  asio::dispatch(ex, [h = std::move(handler), ec]() mutable {
    asio::get_associated_cancellation_slot(h).clear();
    std::move(h)(ec);
  });
}

HubReceiver::HubReceiver(HubReceiver&& o) noexcept
    : channel_(std::move(o.channel_)), next_(o.next_), id_(o.id_) {}

HubReceiver& HubReceiver::operator=(HubReceiver&& o) noexcept {
  if (this != &o) {
    if (channel_) channel_->drop_receiver(id_);
    channel_ = std::move(o.channel_);
    next_ = o.next_;
    id_ = o.id_;
  }
  return *this;
}

HubReceiver::~HubReceiver() {
  if (channel_) channel_->drop_receiver(id_);
}

HubReceiveResult HubReceiver::try_receive() {
  if (!channel_) return HubClosed{};
  return channel_->take(next_);
}

void HubReceiver::start_wait(asio::any_completion_handler<void(boost::system::error_code)> handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([channel = channel_, id = id_](asio::cancellation_type) { channel->cancel_wait(id); });
  }
  channel_->add_wait(id_, next_, std::move(handler));
}

asio::awaitable<HubReceiveResult> HubReceiver::receive() {
  for (;;) {
    auto r = try_receive();
    if (auto* t = std::get_if<HubText>(&r); !t || *t) co_return r;
    co_await async_wait_ready(asio::use_awaitable);
  }
}

WsHub::WsHub(std::size_t capacity) : channel_(std::make_shared<HubChannel>(capacity)) {}
void WsHub::publish(std::string text) { channel_->publish(std::make_shared<const std::string>(std::move(text))); }
void WsHub::publish(HubText text) { channel_->publish(std::move(text)); }
HubReceiver WsHub::subscribe() { return channel_->subscribe(); }
void WsHub::close() { channel_->close(); }
std::size_t WsHub::receiver_count() const { return channel_->receiver_count(); }

}  // namespace valdrin
