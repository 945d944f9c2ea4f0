#pragma once

// The sending end of the event loop: cloned into every worker, safe on any
// thread, never blocking. Once the loop has ended a send hands the event back.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app_event.hpp"

namespace quillmere {

class EventLoopProxy {
 public:
  // Called with the proxy's lock held, so it never runs after close().
  using Deliver = std::function<void(std::unique_ptr<AppEvent>)>;

  explicit EventLoopProxy(Deliver deliver);
  // A proxy made before its loop: events wait until bind() names the loop.
  static EventLoopProxy unbound();
  // Delivers the waiting events, then every later one, through `deliver`.
  void bind(Deliver deliver) const;

  // The event comes back when the loop has ended.
  std::expected<void, AppEvent> send(AppEvent event) const;
  // The loop has ended: every later send fails, on every clone.
  void close() const;
  bool is_open() const;

 private:
  struct Shared {
    std::mutex mutex;
    bool open = true;
    Deliver deliver;
    std::vector<std::unique_ptr<AppEvent>> waiting;  // sent before bind()
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillmere
