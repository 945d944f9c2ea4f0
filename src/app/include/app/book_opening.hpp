#pragma once

// Books are read (listed, counted, sized) on a worker, never on the UI
// thread: a folder on a slow disk, an archive whose kept handle a page
// decode is reading through, or a document its library is busy with can
// take as long as they take while the window answers. One opening is
// waited for at a time; a newer one supersedes it, and the older answer is
// dropped when it comes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/event_proxy.hpp"
#include "app/open_book.hpp"
#include "app/worker.hpp"

namespace quillmere {

enum class BookOpenKind : std::uint8_t {
  Open,    // paths the user named: the dialogs, Recent Files, a drop
  Switch,  // the sibling book before or after the current one
  Reread,  // the current book, changed on disk
};

// What a worker made of an opening.
struct BookOpenOutcome {
  std::optional<OpenedBook> opened;          // none: no book came of it
  std::vector<std::filesystem::path> paths;  // what the book is opened from
  std::string failure;                       // the user's text for why not; may be empty
  std::string name;                          // a switched-to book's name, for its toast
};

class BookOpening {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Work = std::function<BookOpenOutcome()>;
  struct Answer {
    BookOpenKind kind;
    BookOpenOutcome outcome;
  };

  // Runs `work` on a worker; its end is announced as AppEvent::BookOpened
  // with the ticket. False (nothing pending) when no worker could start.
  bool start(BookOpenKind kind, Work work, const EventLoopProxy& proxy, const WorkerSpawner& spawner, Instant now);
  bool pending() const { return pending_.has_value(); }
  std::optional<BookOpenKind> pending_kind() const;
  // The opening has been waited for this long: the caption says so.
  bool slow(Instant now) const;
  std::optional<Instant> slow_at() const;
  // The answer of `ticket` when it is the one waited for and has come.
  std::optional<Answer> take(std::uint64_t ticket);
  // Blocks until the pending opening's answer has come (tests).
  std::optional<Answer> wait();
  // Nothing is waited for any more; a late answer is dropped.
  void drop() { pending_.reset(); }

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<BookOpenOutcome> outcome;  // guarded by mutex
  };
  struct Pending {
    std::uint64_t ticket = 0;
    BookOpenKind kind = BookOpenKind::Open;
    Instant since;
    std::shared_ptr<Slot> slot;
  };
  std::optional<Answer> finish(std::optional<BookOpenOutcome> outcome);

  std::optional<Pending> pending_;
  std::uint64_t next_ticket_ = 0;
};

// What switching looks for: the nearest sibling of `location` (before or
// after it in natural order) that gives a book with pages.
BookOpenOutcome find_sibling_book(const std::filesystem::path& location, bool forward, bool open_at_last);

}  // namespace quillmere
