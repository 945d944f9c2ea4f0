#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/decode_worker.hpp"
#include "base/replace.hpp"
#include "renderer/spreads.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

std::optional<DecodeRequest> App::decode_request(std::uint64_t index, DecodeTarget target) const {
  if (!book) return std::nullopt;
  auto source = book->source(index);
  if (!source) return std::nullopt;
  std::string name = index < book->entries.size() ? book->entries[index] : std::string();
  return DecodeRequest{proxy, std::move(name), std::move(*source), page_loads.generation(), index, target,
                       dual_mode != DualMode::Single || webtoon};
}

void App::request_decode(std::uint64_t index, DecodeTarget target, bool force, Instant now) {
  if (!page_loads.wants(index, force)) return;
  auto request = decode_request(index, target);
  if (!request) return;
  // A sharper read of the page on screen replaces it whole.
  if (!force) request->growing = turn_growing(*request);
  page_loads.request(std::move(*request), now);
  page_loads.pump(pages_in_view(), spawner);
}

void App::drop_unwanted_decodes(std::uint64_t start) {
  if (!book || webtoon) return;
  std::vector<std::uint64_t> wanted = prefetch_pages(start, book->page_count());
  for (std::uint64_t p : visible_pages()) wanted.push_back(p);
  page_loads.drop_unwanted([&](std::uint64_t i) { return std::find(wanted.begin(), wanted.end(), i) == wanted.end(); });
}

DecodeTarget App::fit_target() const {
  // At original size every pixel shows: a decode to the window's box would
  // be read again at once.
  if (view.fit_mode() == FitMode::Original) return DecodeTarget::full();
  if (window) {
    auto [w, h] = window->inner_size();
    return DecodeTarget::fit(std::max<std::uint32_t>(w, 1), std::max<std::uint32_t>(h, 1));
  }
  if (settings.window_width > 0 && settings.window_height > 0)
    return DecodeTarget::fit(settings.window_width, settings.window_height);
  return DecodeTarget::fit(960, 720);
}

std::uint64_t App::spread_start(std::uint64_t index) const {
  if (webtoon) return index;
  return Spreads{spread_starts, dual_mode != DualMode::Single, cover_alone}.spread_start(index);
}

std::uint64_t App::resume_index(const std::vector<std::string>& entries, std::uint64_t fallback) {
  std::optional<std::string> name = std::move(resume_name);
  resume_name.reset();
  if (!name || name->empty()) return fallback;
  if (auto found = find_entry(entries, *name)) return *found;
  pending_toast = replace_all_copy(tr("toast.resumeItemMissing"), "{name}", *name);
  return fallback;
}

}  // namespace quillmere

// Showing the current pages and looking ahead.

#include "app/spread_composer.hpp"
#include "base/log.hpp"

namespace quillmere {

namespace {

std::string size_text(const DecodedImage& img) { return std::to_string(img.width) + "x" + std::to_string(img.height); }

std::string_view fit_name(FitMode m) {
  switch (m) {
    case FitMode::Window: return "Window";
    case FitMode::Original: return "Original";
    case FitMode::Width: return "Width";
    case FitMode::Height: return "Height";
    case FitMode::Custom: return "Custom";
  }
  return "Window";
}

}  // namespace

std::vector<std::uint64_t> App::visible_pages() const {
  if (!book || current >= book->page_count()) return {};
  const std::uint64_t start = spread_start(current);
  const Spreads spreads{spread_starts, dual_mode != DualMode::Single && !webtoon, cover_alone};
  if (spreads.spread_len(start, book->page_count()) == 2 && single_page_fallback != start + 1) return {start, start + 1};
  return {start};
}

std::vector<std::uint64_t> App::pages_in_view() const {
  if (!webtoon) return visible_pages();
  const std::uint64_t n = book ? book->page_count() : 0;
  std::vector<std::uint64_t> pages;
  for (std::uint64_t p : strip_in_view)
    if (p < n) pages.push_back(p);
  return pages;
}

void App::show_current(bool request_missing) {
  if (webtoon) return;
  spread_half_aspect = half_window_aspect();
  spread_gutter_ratio = gutter_ratio();
  const std::vector<std::uint64_t> pages = visible_pages();
  if (pages.empty()) return;
  // Pages asked for around an earlier position and not started: not now.
  if (request_missing) drop_unwanted_decodes(pages.front());
  std::vector<SharedImage> images;
  for (std::uint64_t i : pages) {
    auto hit = page_loads.use(i);
    if (!hit) {
      if (request_missing) {
        for (std::uint64_t p : pages) request_decode(p, fit_target(), false, clock.now());
        set_caption(caption_text());
      }
      return;
    }
    images.push_back(std::move(*hit));
  }
  std::optional<ComposedSpread> taken = std::move(composed_spread);
  composed_spread.reset();
  const bool fits = taken && taken->start == pages.front() && taken->mode == dual_mode;
  if (!fits) {
    composed_spread = std::move(taken);
    taken.reset();
    if (pages.size() == 2 && page_loads.composing() == pages.front()) return;
    // A spread is never composed on the UI thread (a wide page makes its
    // canvas large): the old picture stays until SpreadComposed shows it.
    if (pages.size() == 2 && start_compose(pages.front(), images[0], images[1])) return;
  }
  std::optional<SharedImage> composed;
  if (taken) composed = taken->image;
  if (pages.size() == 2) {
    if (dual_mode == DualMode::DualRtl)
      present(pages.front(), images[1], images[0], composed, clock.now());
    else
      present(pages.front(), images[0], images[1], composed, clock.now());
    return;
  }
  const std::uint64_t index = pages.front();
  bool lone = index != 0 && dual_mode != DualMode::Single && !single_page_fallback;
  if (lone && spread_starts && !page_sizes.empty()) {
    auto size = page_sizes.find(index);
    if (size != page_sizes.end() && size->second.first > size->second.second) lone = false;
  }
  if (lone) {
    auto half = compose_lone_page(*images[0], dual_mode == DualMode::DualLtr, spread_half_aspect, spread_gutter_ratio);
    std::optional<SharedImage> half_image;
    if (half) half_image = std::make_shared<const DecodedImage>(std::move(*half));
    present(index, images[0], std::nullopt, half_image, clock.now());
  } else {
    present(index, images[0], std::nullopt, std::nullopt, clock.now());
    refit_current();
  }
}

void App::present(std::uint64_t index, SharedImage left, std::optional<SharedImage> right,
                  std::optional<SharedImage> composed, Instant now) {
  const Stopwatch composing;
  if (!composed && right && *right) {
    if (auto c = compose_pages(*left, **right, spread_half_aspect, spread_gutter_ratio))
      composed = std::make_shared<const DecodedImage>(std::move(*c));
  }
  const auto compose_ms = composing.elapsed_ms().count();
  const SharedImage shown = composed ? *composed : left;
  // The page on screen (or its preview) at another resolution: a large
  // upload may show its finished parts over it.
  const bool same_page = (page_on_screen == index || preview_shown) && image_size &&
                         std::fabs(image_size->first * float(shown->height) - image_size->second * float(shown->width)) <=
                             0.01f * image_size->first * float(shown->height);
  // The rows of another page (or of another book's) stop being painted.
  if (growing_page && (growing_index != index || growing_generation != page_loads.generation())) drop_growing_page();
  const Stopwatch uploading;
  if (renderer) renderer->set_page_image(shown, same_page);
  const auto upload_ms = uploading.elapsed_ms().count();
  const log::Logger app = log::get("Quillmere::app");
  app.debug("화면에 올림", {{"size", size_text(*shown)}, {"compose_ms", compose_ms}, {"upload_ms", upload_ms}});

  anim_frame = 0;
  anim_canvas.reset();
  if (!composed && left->animation) {
    app.info("애니메이션 재생 시작", {{"frames", left->animation->frames.size() + 1}});
    next_frame_at = now + std::chrono::duration_cast<Clock::duration>(left->animation->first_delay);
  } else {
    next_frame_at.reset();
  }
  set_picture(left, *shown);
  if (!composed) release_page_copy(index);
  preview_shown = false;
  provisional_page.reset();
  apply_start_fit(float(shown->width), float(shown->height), composed.has_value());
  app.debug("이미지 표시", {{"index", index},
                           {"size", size_text(*shown)},
                           {"fit", fit_name(view.fit_mode())},
                           {"zoom", display_scale()}});
  page_on_screen = index;
  if (failed_page == index) failed_page.reset();  // it arrived after all
  set_caption(caption_text());
  update_hover_targets(now);
  // A held key waits for this frame: the toolkit's pacing would add its
  // interval to every turn.
  request_redraw_at_once();
  painted_page.reset();
  neighbours_wait.reset();
  if (book) {
    // The page's own decode and first paint come first; its neighbours'
    // decodes would take the cores from them (a huge page most of all).
    if (!first_frame.defer_neighbours()) neighbours_wait = index;
    preload_due = true;
    if (!window) note_page_painted();  // no frame to wait for
  }
}

void App::note_page_painted() {
  if (!page_on_screen || painted_page == page_on_screen) return;
  painted_page = page_on_screen;
  if (neighbours_wait != page_on_screen) return;
  neighbours_wait.reset();
  if (!book) return;
  prefetch(*page_on_screen, book->page_count());
  precompose_next_spread();
  start_size_probe();
}

void App::set_picture(const SharedImage& page, const DecodedImage& shown) {
  image_full_size = std::make_pair(page->full_width, page->full_height);
  image_natural_size = page->natural_size;
  decoded_scale = page->full_width == 0 ? 1.0f : float(page->width) / float(page->full_width);
  image = page;
  image_size = std::make_pair(float(shown.width), float(shown.height));
}

void App::release_page_copy(std::uint64_t index) {
  if (!renderer || !renderer->software() || webtoon || dual_mode != DualMode::Single || !image || !*image) return;
  // The kept decode of the page, else the one on screen.
  const DecodedImage& shown = **image;
  const DecodedImage* kept = page_loads.peek(index);
  const DecodedImage& page = kept && !pixels_released(*kept) ? *kept : shown;
  if (page.animation || pixels_released(page) || page.pixels.size() < single_copy_min_bytes) return;
  if (page.width != shown.width || page.height != shown.height) return;  // not the decode on screen
  const SharedImage record = without_pixels(page);
  // The toolkit's paint of this page (its growing rows or its decode) cannot
  // be painted again: it stays as the record's until the renderer has the view.
  const void* painted = fallback_paint_key.image;
  if (fallback_page_shown && fallback_paint_key.state == PaintState::WithImage &&
      (painted == &page || painted == &shown || (!painted && growing_index == index)))
    fallback_paint_key.image = record.get();
  image = record;
  const std::uint64_t keep[] = {index};
  page_loads.store(index, record, keep);
}

void App::preload_neighbours() {
  // Not before the shown page's first frame, which would queue behind them.
  if (preload_due || !renderer || !book || webtoon || !page_on_screen) return;
  std::vector<SharedImage> list;
  // Two-page modes show composed spreads: the next one is what a turn shows.
  if (composed_spread && composed_spread->start != *page_on_screen && composed_spread->mode == dual_mode)
    list.push_back(composed_spread->image);
  if (dual_mode == DualMode::Single)
    for (std::uint64_t p : prefetch_pages(*page_on_screen, book->page_count(), true))
      if (auto img = page_loads.share(p)) list.push_back(std::move(*img));
  renderer->preload_images(list);
}

void App::prefetch(std::uint64_t index, std::uint64_t page_count) {
  if (!book) return;
  for (std::uint64_t p : prefetch_pages(index, page_count)) request_decode(p, fit_target(), false, clock.now());
}

std::vector<std::uint64_t> App::prefetch_pages(std::uint64_t index, std::uint64_t page_count, bool near) const {
  if (!book) return {};
  bool behind = true;
  if (auto src = book->source(index); src && std::holds_alternative<ArchiveMemberSource>(*src)) behind = false;
  const bool single = dual_mode == DualMode::Single;
  const Spreads spreads{spread_starts, !single, cover_alone};
  std::size_t ahead = 0;
  if (!near) {
    // Pages of the book are alike more often than not: the page at the
    // index (or the one on screen) stands for those ahead.
    const DecodedImage* at = page_loads.peek(index);
    if (!at && image && *image) at = image->get();
    const std::uint64_t page = at ? ImageCache::entry_bytes(*at) : 0;
    ahead = page_loads.pages_ahead(page, single ? page : 2 * page, 0);
  }
  return PageLoads::prefetch_order(spreads, index, page_count, single, behind, ahead);
}

void App::show_page_error(std::uint64_t index, const std::string& text) {
  if (failed_page == index) {
    // Reported already (a time-out, then the decode's own end): the caption
    // still follows, and the card takes the later, truer reason.
    failed_reason = text;
    set_caption(caption_text());
    request_redraw();
    return;
  }
  failed_page = index;
  failed_reason = text;
  const std::string name = book && index < book->entries.size() ? book->entries[index] : std::string();
  log::get("Quillmere::app").warn("이미지 로드 실패", {{"index", index}, {"name", name}, {"reason", text}});
  if (page_on_screen != index) {
    image.reset();
    anim_frame = 0;
    anim_canvas.reset();
    image_size.reset();
    image_full_size.reset();
    image_natural_size.reset();
    decoded_scale = 1.0f;
    next_frame_at.reset();
    composed_spread.reset();
    page_loads.drop_compose();
    page_on_screen.reset();
    provisional_page.reset();
    if (renderer) renderer->retain_images({});
    update_hover_targets(clock.now());
  }
  set_caption(caption_text());
  request_redraw();
  if (book) prefetch(index, book->page_count());
}

bool App::is_loading_slow(Instant now) const { return page_loads.slow(now, visible_pages()); }

}  // namespace quillmere
