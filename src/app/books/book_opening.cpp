/*
 * Runs the opening of a book on a spawned thread and brings its outcome back to the caller, with
 * at most one opening pending. start() shares a slot with the thread, which fills it under the
 * mutex, wakes a waiter and sends the ticket to the event loop. The outcome is collected by take()
 * for that ticket or by wait(), which blocks; both go through finish(), which clears the pending
 * state.
 */
#include "app/book_opening.hpp"

#include "app/app_event.hpp"
#include "base/log.hpp"

namespace quillmere {

namespace {
// An opening waited for this long shows that it is loading, as a page does.
constexpr auto SLOW_OPENING = std::chrono::milliseconds(200);
}  // namespace

bool BookOpening::start(BookOpenKind kind, Work work, const EventLoopProxy& proxy, const WorkerSpawner& spawner,
                        Instant now) {
  // Shared, so that a thread whose opening was replaced or collected still writes into a living
  // slot.
  auto slot = std::make_shared<Slot>();
  const std::uint64_t ticket = ++next_ticket_;
  auto started = spawner([slot, ticket, proxy, work = std::move(work)]() mutable {
    BookOpenOutcome outcome;
    try {
      outcome = work();
    } catch (const std::exception& e) {
      // Never lost silently: no book, and the log says why.
      log::get("Quillmere::app").warn("책을 읽다가 멈췄습니다", {{"error", std::string(e.what())}});
    }
    {
      std::lock_guard lock(slot->mutex);
      // Filled even after a caught exception, with a default outcome, because wait() sleeps until
      // there is a value.
      slot->outcome = std::move(outcome);
    }
    slot->done.notify_all();
    // After the loop has ended, nobody waits for it.
    (void)proxy.send(AppEvent::BookOpened{ticket});
  });
  if (!started) {
    log::get("Quillmere::app").warn("책을 여는 스레드를 시작하지 못했습니다", {{"error", started.error().display()}});
    return false;
  }
  // Replaces an opening still pending; the older ticket no longer matches, so take() ignores its
  // late event.
  pending_ = Pending{ticket, kind, now, std::move(slot)};
  return true;
}

std::optional<BookOpenKind> BookOpening::pending_kind() const {
  if (!pending_) return std::nullopt;
  return pending_->kind;
}

bool BookOpening::slow(Instant now) const { return pending_ && now - pending_->since >= SLOW_OPENING; }

std::optional<BookOpening::Instant> BookOpening::slow_at() const {
  if (!pending_) return std::nullopt;
  return pending_->since + SLOW_OPENING;
}

std::optional<BookOpening::Answer> BookOpening::finish(std::optional<BookOpenOutcome> outcome) {
  if (!outcome) return std::nullopt;
  // Reads pending_ unchecked: both callers have made sure that it is set.
  const BookOpenKind kind = pending_->kind;
  pending_.reset();
  return Answer{kind, std::move(*outcome)};
}

std::optional<BookOpening::Answer> BookOpening::take(std::uint64_t ticket) {
  if (!pending_ || pending_->ticket != ticket) return std::nullopt;
  std::optional<BookOpenOutcome> outcome;
  {
    std::lock_guard lock(pending_->slot->mutex);
    outcome = std::move(pending_->slot->outcome);
  }
  return finish(std::move(outcome));
}

std::optional<BookOpening::Answer> BookOpening::wait() {
  if (!pending_) return std::nullopt;
  std::optional<BookOpenOutcome> outcome;
  {
    std::unique_lock lock(pending_->slot->mutex);
    pending_->slot->done.wait(lock, [&] { return pending_->slot->outcome.has_value(); });
    outcome = std::move(pending_->slot->outcome);
  }
  return finish(std::move(outcome));
}

}  // namespace quillmere
