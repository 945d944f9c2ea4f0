#pragma once

// Page loading: the pages asked of the decode workers and not yet answered,
// the spread being composed, the decoded pages kept, the generation their
// answers must carry, the start-up page's own channel, and the clocks of a
// page in view that is slow or late. The App says what it wants (request,
// compose, what is in view, what is still wanted); it hears back by the
// answers it takes and by `due`.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/compose.hpp"
#include "app/decode_worker.hpp"
#include "app/first_image.hpp"
#include "app/imgcache.hpp"
#include "app/worker.hpp"

namespace quillmere {

struct Spreads;

// A page in view that takes longer than this shows that it is loading.
inline constexpr auto SLOW_DECODE = std::chrono::milliseconds(200);
// ... and after this long it is given up on.
inline constexpr auto DECODE_TIMEOUT = std::chrono::seconds(15);

// How many decodes may run at once and how much of the decoded pages is
// kept. Every way of making one raises the slots to MIN_PAGE_DECODES, so no
// PageLoads runs with fewer than the viewer ever has.
class PageLoadLimits {
 public:
  // The machine's: a slot per core, the cache's budget and page count.
  PageLoadLimits();
  PageLoadLimits with_decode_slots(std::uint32_t count) const { return {count, cache_budget_, cache_pages_}; }
  PageLoadLimits with_cache(std::uint64_t budget_bytes, std::size_t max_pages) const {
    return {decode_slots_, budget_bytes, max_pages};
  }

  std::uint32_t decode_slots() const { return decode_slots_; }
  std::uint64_t cache_budget() const { return cache_budget_; }
  std::size_t cache_pages() const { return cache_pages_; }

 private:
  PageLoadLimits(std::uint32_t decode_slots, std::uint64_t cache_budget, std::size_t cache_pages);

  std::uint32_t decode_slots_;
  std::uint64_t cache_budget_;
  std::size_t cache_pages_;
};

class PageLoads {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // The limits hold for its whole life.
  explicit PageLoads(PageLoadLimits limits = {});
  PageLoads(const PageLoads&) = delete;
  PageLoads& operator=(const PageLoads&) = delete;

  // The generation a decode's answer must carry to be taken.
  std::uint64_t generation() const { return generation_; }
  // The pages change meaning (another book, another frame policy): running
  // decodes stop, kept pages go, nothing is asked any more. The start-up
  // channel stays: its answer is dropped by its generation.
  void new_generation();

  // True when the page is neither kept (unless forced) nor coming already:
  // one decode per page at a time, forced or not.
  bool wants(std::uint64_t index, bool force) const;
  // Asks for a page (its request made for this generation); it starts at
  // the next `pump`.
  void request(DecodeRequest request, Instant now);
  // Starts waiting work while slots are free: decodes of pages in view
  // first, then the spread's compose, then the neighbours' decodes.
  void pump(std::span<const std::uint64_t> visible, const WorkerSpawner& spawner);
  // Pages no longer wanted: a waiting one is not started, a running one
  // stops and its answer is dropped; either is asked for afresh later. A
  // sharper re-read being asked for stays.
  template <class Unwanted>
  void drop_unwanted(Unwanted unwanted_page) {
    auto unwanted = [&](std::uint64_t i) { return unwanted_page(i) && refit_ != i; };
    std::erase_if(waiting_, [&](const DecodeRequest& r) {
      if (!unwanted(r.index)) return false;
      in_flight_.erase(r.index);
      return true;
    });
    std::erase_if(stops_, [&](const auto& running) {
      if (!unwanted(running.first)) return false;
      running.second->store(true, std::memory_order_release);
      in_flight_.erase(running.first);
      return true;
    });
  }
  // A worker's answer: true (and the page's stop let go) when it is of this
  // generation and was not stopped, so that its page is taken in.
  bool take_answer(std::uint64_t generation, std::uint64_t index, bool stopped);
  // A page started out of view is read ahead only when the cache could keep
  // it: one larger than the budget the pages in view leave would be evicted
  // as it came (and read ahead again at the next turn, or at the strip's
  // next frame) after holding a second copy of a huge page beside the one
  // on screen. The worker declines it by
  // its header; it is not asked for again until it is in view.
  void declined(std::uint64_t index) {
    in_flight_.erase(index);
    declined_.insert(index);
  }
  bool was_declined(std::uint64_t index) const { return declined_.contains(index); }
  // The page's answer is being taken in (or no longer waited for).
  void answered(std::uint64_t index) { in_flight_.erase(index); }

  // A spread composed on a worker (its job made for this generation): it
  // takes a decode slot, the last one only when the spread is in view, and
  // starts at the next `pump`. One at a time: a newer ask replaces one that
  // has not started. A compose asked for earlier that could not start when
  // a slot freed answers with no picture. A spread whose compose answered
  // with no picture is not asked for again in this generation (it would
  // fail again, without end): the view composes it where it shows it.
  void compose(ComposeJob job);
  // The spread asked for and not yet answered, waiting or running.
  std::optional<std::uint64_t> composing() const { return compose_start_; }
  // A compose's answer, with or without its picture: true when it is of
  // this generation, so that its spread is taken in.
  bool take_composed(std::uint64_t generation, std::uint64_t start, bool composed);
  // The spread asked for is no longer waited for; one not started never is.
  void drop_compose();

  // The page on screen read again at a size closer to its display (its
  // answer keeps the user's view): at most one, until it is answered or the
  // page is left.
  void ask_refit(std::uint64_t index) { refit_ = index; }
  bool refit_pending(std::uint64_t index) const { return refit_ == index; }
  std::optional<std::uint64_t> refit_page() const { return refit_; }
  // True, once, when this page's answer is the re-read's.
  bool take_refit(std::uint64_t index) {
    if (refit_ != index) return false;
    refit_.reset();
    return true;
  }
  void drop_refit() { refit_.reset(); }

  // Asked for and not yet answered.
  bool loading(std::uint64_t index) const { return in_flight_.contains(index); }
  bool loading_any() const { return !in_flight_.empty(); }
  std::vector<std::uint64_t> loading_pages() const;
  // Asked for, not started, oldest first.
  std::vector<std::uint64_t> waiting_pages() const;
  // The running decode's stop flag; null when the page's decode does not run.
  DecodeStop stop_flag(std::uint64_t index) const;
  std::uint32_t running() const { return running_->load(std::memory_order_acquire); }
  // Decodes that may run at once (pages in view may take the last one).
  std::uint32_t decode_slots() const { return slots_; }
  std::uint32_t neighbour_slots() const { return slots_ - 1; }
  // Pages to read ahead of the one in view, for pages of about `page_bytes`
  // each: enough to keep every neighbour slot busy twice over, within half
  // of the budget the pages in view leave (the rest keeps pages behind and
  // the pixel pool), never more than half the page count; at least `least`.
  std::size_t pages_ahead(std::uint64_t page_bytes, std::uint64_t in_view_bytes, std::size_t least) const;

  // The decoded pages kept.
  bool cached(std::uint64_t index) const { return cache_.contains(index); }
  // A use: the page moves to the back of the eviction order.
  std::optional<SharedImage> use(std::uint64_t index) { return cache_.get(index); }
  const DecodedImage* peek(std::uint64_t index) const { return cache_.peek(index); }
  std::optional<SharedImage> share(std::uint64_t index) const { return cache_.share(index); }
  // Keeps a decoded page; the pages in `keep` are never evicted for it, the
  // pages in `ahead` (read ahead, not yet shown) only after every other.
  void store(std::uint64_t index, SharedImage image, std::span<const std::uint64_t> keep,
             std::span<const std::uint64_t> ahead = {}) {
    cache_.insert(index, std::move(image), keep, ahead);
  }
  const ImageCache& cache() const { return cache_; }

  // The start page decoded before the window exists, over its own channel.
  void begin_first_image(FirstImageReceiver receiver, std::uint64_t index, Instant now);
  // Its thread could not start: the page is asked for the ordinary way.
  void abandon_first_image(std::uint64_t index);
  // Null once the channel is closed.
  FirstImageReceiver* first_image() { return first_image_rx_ ? &*first_image_rx_ : nullptr; }
  bool first_image_open() const { return first_image_rx_.has_value(); }
  void close_first_image() { first_image_rx_.reset(); }

  // What the clocks of the pages in view ask for now, and when to look again.
  struct Due {
    bool waiting = false;                 // a page in view is coming
    bool slow = false;                    // ... for SLOW_DECODE or longer
    std::optional<std::uint64_t> late;    // the first in view past DECODE_TIMEOUT
    std::optional<Instant> wake;
    std::optional<Instant> slow_since;    // when slow: the ask that made it so
    bool operator==(const Due&) const = default;
  };
  Due due(Instant now, std::span<const std::uint64_t> visible) const;
  bool slow(Instant now, std::span<const std::uint64_t> visible) const;

  // The pages asked for ahead of `index`, in order: the next spread (and in
  // single view the page after it), then the previous spread unless reading
  // backwards is costly (`behind` false, e.g. inside an archive), then the
  // spreads after, until `ahead` pages ahead are listed.
  static std::vector<std::uint64_t> prefetch_order(const Spreads& spreads, std::uint64_t index,
                                                   std::uint64_t page_count, bool single, bool behind,
                                                   std::size_t ahead = 0);

 private:
  void stop_running();
  void start_compose(const WorkerSpawner& spawner);

  ImageCache cache_;
  // Pages asked for and not yet answered, waiting or running, with when.
  std::map<std::uint64_t, Instant> in_flight_;
  // Asked for but not started, oldest first.
  std::vector<DecodeRequest> waiting_;
  // The running decodes of this generation, by page: set to stop one.
  std::map<std::uint64_t, DecodeStop> stops_;
  std::shared_ptr<std::atomic<std::uint32_t>> running_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::uint32_t slots_;
  std::uint64_t generation_ = 0;
  std::optional<std::uint64_t> refit_;
  // The spread asked for; its job while it waits for a slot, and whether
  // an earlier pump left it waiting (then nobody waits on its start).
  std::optional<std::uint64_t> compose_start_;
  std::optional<ComposeJob> compose_waiting_;
  bool compose_deferred_ = false;
  std::optional<std::uint64_t> compose_failed_;
  std::optional<FirstImageReceiver> first_image_rx_;
  std::set<std::uint64_t> declined_;  // of this generation
};

}  // namespace quillmere
