// Two-page composition ahead of time: the worker that composes the spread the next step shows.

#include "app/compose.hpp"

#include "app/app.hpp"
#include "app/spread_composer.hpp"
#include "base/log.hpp"
#include "renderer/spreads.hpp"

namespace quillmere {

// Runs on the spawned thread. A failed composition still sends its event, with an empty picture,
// so the UI thread hears of the end either way.
void compose_worker(ComposeJob job) {
  std::optional<SharedImage> composed;
  if (auto image = compose_pages(*job.left, *job.right, job.slot_aspect, job.gutter_ratio))
    composed = std::make_shared<const DecodedImage>(std::move(*image));
  // Free before the event: its arrival starts the next waiting work.
  if (job.slot) job.slot->release();
  (void)job.proxy.send(AppEvent::SpreadComposed{job.generation, job.start, std::move(composed), job.mode});
}

bool start_compose_thread(ComposeJob job, const WorkerSpawner& spawner) {
  const std::uint64_t start = job.start;
  // The callable holds only a pointer, and running it moves the job out, so it must run at most
  // once.
  auto shared = std::make_shared<ComposeJob>(std::move(job));
  auto started = spawner([shared] { compose_worker(std::move(*shared)); });
  if (!started) {
    log::get("Quillmere::app")
        .warn("펼침 합성 스레드를 시작하지 못했습니다", {{"index", start}, {"error", started.error().display()}});
    return false;
  }
  return true;
}

void App::precompose_next_spread() {
  if (dual_mode == DualMode::Single || !book) return;
  const std::optional<std::uint64_t> target = step_target(last_step_backward);
  if (!target) return;
  const Spreads spreads{spread_starts, true, cover_alone};
  if (spreads.spread_len(*target, book->page_count()) < 2) return;
  if (page_loads.composing() == *target) return;
  // The mode counts too: the same two pages swap sides between left-to-right and right-to-left.
  if (composed_spread && composed_spread->start == *target && composed_spread->mode == dual_mode) return;
  // Both pages must be cached already; none is requested here. A neighbour's decode arriving later
  // calls this again.
  auto a = page_loads.use(*target);
  auto b = page_loads.use(*target + 1);
  if (!a || !b) return;
  (void)start_compose(*target, *a, *b);
}

bool App::start_compose(std::uint64_t start, SharedImage first, SharedImage second) {
  const bool rtl = dual_mode == DualMode::DualRtl;
  // Reading right to left with start 4, page 5 goes left and page 4 right.
  page_loads.compose(ComposeJob{proxy, rtl ? second : first, rtl ? first : second, page_loads.generation(), start,
                                spread_half_aspect, spread_gutter_ratio, dual_mode});
  page_loads.pump(pages_in_view(), spawner);
  // On true, show_current keeps the old picture and waits; on false it goes on to present, which
  // composes the pair itself.
  return page_loads.composing() == start;
}

}  // namespace quillmere
