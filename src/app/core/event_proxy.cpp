/*
 * Passes events from senders to one deliver callback and holds them while none is bound. A single
 * mutex guards the shared state, and bind flushes early events in the order they were sent.
 * Closing is final: waiting events are dropped, later binds do nothing and later sends fail.
 */
#include "app/event_proxy.hpp"

namespace quillmere {

EventLoopProxy::EventLoopProxy(Deliver deliver) : shared_(std::make_shared<Shared>()) {
  shared_->deliver = std::move(deliver);
}

EventLoopProxy EventLoopProxy::unbound() { return EventLoopProxy(nullptr); }

void EventLoopProxy::bind(Deliver deliver) const {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->open) return;
  shared_->deliver = std::move(deliver);
  if (!shared_->deliver) return;
  // Delivering under the lock keeps a concurrent send from overtaking the events already waiting.
  for (auto& e : shared_->waiting) shared_->deliver(std::move(e));
  shared_->waiting.clear();
}

std::expected<void, AppEvent> EventLoopProxy::send(AppEvent event) const {
  std::lock_guard lock(shared_->mutex);
  // The caller gets its event back as the error value.
  if (!shared_->open) return std::unexpected(std::move(event));
  if (!shared_->deliver) {
    shared_->waiting.push_back(std::make_unique<AppEvent>(std::move(event)));
    return {};
  }
  shared_->deliver(std::make_unique<AppEvent>(std::move(event)));
  return {};
}

void EventLoopProxy::close() const {
  std::lock_guard lock(shared_->mutex);
  shared_->open = false;
  shared_->deliver = nullptr;
  shared_->waiting.clear();
}

bool EventLoopProxy::is_open() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open;
}

}  // namespace quillmere
