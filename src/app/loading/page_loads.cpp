// Page loading: requests to the decode workers, their answers, the kept
// pages and the clocks of pages in view.

#include "app/page_loads.hpp"

#include <algorithm>
#include <utility>

#include "base/processors.hpp"
#include "renderer/spreads.hpp"

namespace quillmere {

namespace {

void earliest(std::optional<PageLoads::Instant>& d, PageLoads::Instant candidate) {
  if (!d || candidate < *d) d = candidate;
}

bool holds(std::span<const std::uint64_t> list, std::uint64_t i) {
  return std::find(list.begin(), list.end(), i) != list.end();
}

}  // namespace

PageLoadLimits::PageLoadLimits()
    : PageLoadLimits(usable_processors(), IMAGE_CACHE_BUDGET, IMAGE_CACHE_PAGES) {}

PageLoadLimits::PageLoadLimits(std::uint32_t decode_slots, std::uint64_t cache_budget, std::size_t cache_pages)
    : decode_slots_(std::max(decode_slots, MIN_PAGE_DECODES)), cache_budget_(cache_budget), cache_pages_(cache_pages) {}

// The viewer's own cache: the pixel pool's idle blocks share its budget.
PageLoads::PageLoads(PageLoadLimits limits)
    : cache_(limits.cache_budget(), limits.cache_pages(), ImageCache::PixelPool::Counted),
      slots_(limits.decode_slots()) {
  // Every decode that may run at once takes a block.
  cache_.set_ready_blocks(slots_);
}

void PageLoads::new_generation() {
  ++generation_;
  stop_running();
  cache_.clear();
  in_flight_.clear();
  waiting_.clear();
  drop_compose();
  compose_failed_.reset();
  declined_.clear();
}

void PageLoads::stop_running() {
  for (auto& [index, stop] : stops_) stop->store(true, std::memory_order_release);
  stops_.clear();
}

bool PageLoads::wants(std::uint64_t index, bool force) const {
  if (!force && cache_.contains(index)) return false;
  return !in_flight_.contains(index);
}

void PageLoads::request(DecodeRequest request, Instant now) {
  const std::uint64_t index = request.index;
  in_flight_[index] = now;
  // An older wait for the page whose answer was given up on is replaced.
  std::erase_if(waiting_, [&](const DecodeRequest& r) { return r.index == index; });
  waiting_.push_back(std::move(request));
}

void PageLoads::pump(std::span<const std::uint64_t> visible, const WorkerSpawner& spawner) {
  // Given up on already (a new book, a new mode): nothing to undo.
  std::erase_if(waiting_,
                [&](const DecodeRequest& r) { return r.generation != generation_ || !in_flight_.contains(r.index); });
  // Declined once as too large to keep: asked again only once in view.
  std::erase_if(waiting_, [&](const DecodeRequest& r) {
    if (!declined_.contains(r.index) || holds(visible, r.index)) return false;
    in_flight_.erase(r.index);
    return true;
  });
  // What the cache keeps beside the pages in view: a page read ahead that
  // is larger would be evicted as it came, and asked for again.
  std::uint64_t room = cache_.budget_bytes();
  for (std::uint64_t v : visible)
    if (const DecodedImage* kept = cache_.peek(v)) room -= std::min(room, ImageCache::entry_bytes(*kept));
  for (;;) {
    const std::uint32_t now_running = running_->load(std::memory_order_acquire);
    auto pick = std::find_if(waiting_.begin(), waiting_.end(),
                             [&](const DecodeRequest& r) { return holds(visible, r.index); });
    if (pick == waiting_.end() && compose_waiting_) {
      if (now_running >= (holds(visible, compose_waiting_->start) ? decode_slots() : neighbour_slots())) break;
      start_compose(spawner);
      continue;
    }
    if (now_running >= (pick != waiting_.end() ? decode_slots() : neighbour_slots())) break;
    if (pick == waiting_.end()) pick = waiting_.begin();
    if (pick == waiting_.end()) break;
    DecodeRequest request = std::move(*pick);
    waiting_.erase(pick);
    const std::uint64_t index = request.index;
    request.keep_max_bytes = holds(visible, index) ? 0 : std::max<std::uint64_t>(room, 1);  // 0: no bound
    request.slot = std::make_shared<DecodeSlot>(running_);
    request.stop = std::make_shared<std::atomic<bool>>(false);
    stops_[index] = request.stop;
    // A thread that cannot start leaves the page to be asked for again later.
    if (!start_decode_thread(std::move(request), spawner)) {
      in_flight_.erase(index);
      stops_.erase(index);
    }
  }
  if (compose_waiting_) compose_deferred_ = true;
}

void PageLoads::compose(ComposeJob job) {
  if (compose_failed_ == job.start) return;
  compose_start_ = job.start;
  compose_waiting_.emplace(std::move(job));
  compose_deferred_ = false;
}

void PageLoads::start_compose(const WorkerSpawner& spawner) {
  ComposeJob job = std::move(*compose_waiting_);
  compose_waiting_.reset();
  const bool deferred = std::exchange(compose_deferred_, false);
  job.slot = std::make_shared<DecodeSlot>(running_);
  EventLoopProxy proxy = job.proxy;
  AppEvent::SpreadComposed none{job.generation, job.start, std::nullopt, job.mode};
  if (start_compose_thread(std::move(job), spawner)) return;
  compose_start_.reset();
  // Asked for at an earlier pump, its asker went on waiting: an answer with
  // no picture lets the view compose the spread itself.
  if (deferred) (void)proxy.send(std::move(none));
}

bool PageLoads::take_composed(std::uint64_t generation, std::uint64_t start, bool composed) {
  if (generation != generation_) return false;
  if (!composed)
    compose_failed_ = start;
  else if (compose_failed_ == start)
    compose_failed_.reset();
  // The spread's answer also serves an ask for it made while it ran.
  if (compose_start_ == start) drop_compose();
  return true;
}

void PageLoads::drop_compose() {
  compose_start_.reset();
  compose_waiting_.reset();
  compose_deferred_ = false;
}

bool PageLoads::take_answer(std::uint64_t generation, std::uint64_t index, bool stopped) {
  if (generation != generation_ || stopped) return false;
  stops_.erase(index);
  return true;
}

std::vector<std::uint64_t> PageLoads::loading_pages() const {
  std::vector<std::uint64_t> out;
  for (const auto& [index, at] : in_flight_) out.push_back(index);
  return out;
}

std::vector<std::uint64_t> PageLoads::waiting_pages() const {
  std::vector<std::uint64_t> out;
  for (const DecodeRequest& r : waiting_) out.push_back(r.index);
  return out;
}

DecodeStop PageLoads::stop_flag(std::uint64_t index) const {
  auto it = stops_.find(index);
  return it == stops_.end() ? nullptr : it->second;
}

void PageLoads::begin_first_image(FirstImageReceiver receiver, std::uint64_t index, Instant now) {
  first_image_rx_.emplace(std::move(receiver));
  // Coming by other means than our own decode.
  in_flight_[index] = now;
}

void PageLoads::abandon_first_image(std::uint64_t index) {
  in_flight_.erase(index);
  first_image_rx_.reset();
}

PageLoads::Due PageLoads::due(Instant now, std::span<const std::uint64_t> visible) const {
  Due d;
  std::optional<Instant> oldest;
  for (std::uint64_t i : visible)
    if (auto it = in_flight_.find(i); it != in_flight_.end()) earliest(oldest, it->second);
  if (!oldest) return d;
  d.waiting = true;
  if (now - *oldest >= DECODE_TIMEOUT) {
    for (std::uint64_t i : visible) {
      if (!in_flight_.contains(i)) continue;
      d.late = i;
      break;
    }
  }
  d.slow = now - *oldest >= SLOW_DECODE;
  if (d.slow) d.slow_since = oldest;
  if (*oldest + SLOW_DECODE > now) earliest(d.wake, *oldest + SLOW_DECODE);
  if (*oldest + DECODE_TIMEOUT > now) earliest(d.wake, *oldest + DECODE_TIMEOUT);
  return d;
}

bool PageLoads::slow(Instant now, std::span<const std::uint64_t> visible) const {
  for (std::uint64_t i : visible) {
    auto it = in_flight_.find(i);
    if (it == in_flight_.end() || it->second > now) continue;
    if (now - it->second >= SLOW_DECODE) return true;
  }
  return false;
}

std::size_t PageLoads::pages_ahead(std::uint64_t page_bytes, std::uint64_t in_view_bytes, std::size_t least) const {
  if (page_bytes == 0) return least;
  const std::uint64_t budget = cache_.budget_bytes();
  const std::uint64_t room = budget > in_view_bytes ? (budget - in_view_bytes) / 2 : 0;
  std::uint64_t n = room / page_bytes;
  n = std::min<std::uint64_t>(n, 2 * std::uint64_t{neighbour_slots()});
  n = std::min<std::uint64_t>(n, cache_.max_pages() / 2);
  return std::max<std::size_t>(std::size_t(n), least);
}

std::vector<std::uint64_t> PageLoads::prefetch_order(const Spreads& spreads, std::uint64_t index,
                                                     std::uint64_t page_count, bool single, bool behind,
                                                     std::size_t ahead) {
  std::vector<std::uint64_t> list;
  std::size_t forward = 0;
  auto add_spread = [&](std::uint64_t start) {
    list.push_back(start);
    if (spreads.spread_len(start, page_count) == 2) list.push_back(start + 1);
  };
  std::optional<std::uint64_t> last;
  if (auto next = spreads.next_spread(index, page_count)) {
    add_spread(*next);
    last = next;
    if (single)
      if (auto after = spreads.next_spread(*next, page_count)) list.push_back(*after), last = after;
  }
  forward = list.size();
  if (behind)
    if (auto prev = spreads.prev_spread(index)) add_spread(*prev);
  // Farther ahead, nearest first, for as many pages as the budget allowed.
  while (last && forward < ahead) {
    last = spreads.next_spread(*last, page_count);
    if (!last) break;
    const std::size_t before = list.size();
    add_spread(*last);
    forward += list.size() - before;
  }
  std::erase_if(list, [&](std::uint64_t p) { return p >= page_count; });
  return list;
}

}  // namespace quillmere
