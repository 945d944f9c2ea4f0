/*
 * Passes events to one delivery function, held with an open flag behind a mutex that sending and
 * closing both take, so a close waits out a delivery in progress.
 */
#include "app/event_proxy.hpp"

namespace quillmere {

EventLoopProxy::EventLoopProxy(Deliver deliver) : shared_(std::make_shared<Shared>()) {
  shared_->deliver = std::move(deliver);
}

std::expected<void, AppEvent> EventLoopProxy::send(AppEvent event) const {
  std::lock_guard lock(shared_->mutex);
  // After a close the caller gets its event back undelivered.
  if (!shared_->open || !shared_->deliver) return std::unexpected(std::move(event));
  shared_->deliver(std::make_unique<AppEvent>(std::move(event)));
  return {};
}

void EventLoopProxy::close() const {
  std::lock_guard lock(shared_->mutex);
  shared_->open = false;
  shared_->deliver = nullptr;
}

bool EventLoopProxy::is_open() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open;
}

}  // namespace quillmere
