// The event-loop handler: window events, worker events, the idle step and the exit.

#include <algorithm>
#include <cmath>
#include <mutex>

#include <QGuiApplication>
#include <QWindow>

#include "app/app.hpp"
#include "app/startup.hpp"
#include "app/settings_page.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

// Runs the application from the event loop. on_resumed creates the window and puts the start book
// into it, on_window_event and on_app_event apply what the user and the workers report, and
// on_exit stores the placement and the place in the book. Handlers often only leave a mark, such
// as geometry_dirty or pending_drops, which on_idle later turns into work. Worker results for
// pages carry the generation of the list they were made for, and those of an earlier list are not
// shown.
log::Logger app_log() { return log::get("Quillmere::app"); }

// An empty d takes any candidate, so a deadline that stays empty to the end means that nothing
// asked for a wake.
void earliest(std::optional<Instant>& d, Instant candidate) {
  if (!d || candidate < *d) d = candidate;
}

}  // namespace

// A second call does nothing once a window exists. The window has to be there before the deferred
// paths are handled, since installing a book leads to showing pages in it.
void App::on_resumed(EventLoop&, const std::function<std::shared_ptr<WindowHost>(App&)>& make_window) {
  if (window) return;
  window = make_window(*this);
  if (!window) {
    // The first-frame state is still moved on without a window, and the deferred paths stay where
    // they are.
    first_frame.windowless();
    (void)advance_first_frame(clock.now());
    return;
  }
  show_main_window();
  ui_scale = static_cast<float>(window->scale_factor());
  if (!deferred_paths.empty()) {
    read_start_book();
    // A moved-from vector has no promised content, so it is cleared explicitly before it is used
    // again.
    std::vector<std::filesystem::path> paths = std::move(deferred_paths);
    deferred_paths.clear();
    if (start_book) install_book(paths, std::move(start_book->book), start_book->start);
    else note_unopened(paths, std::move(start_book_failure));
    start_book.reset();
    // A resume_name left over with no book means the remembered place could not be opened. The
    // message names the first of opened_paths, or the first deferred path if that list is empty.
    if (!book && resume_name) {
      resume_name.reset();
      const std::vector<std::filesystem::path>& named = opened_paths.empty() ? paths : opened_paths;
      if (!named.empty()) pending_toast = resume_missing_toast(named.front().native());
    }
  } else if (book) {
    // Here the book was there before the window. Its first picture may be ready or still being
    // opened, and only if neither holds is the page requested, which avoids asking for it twice.
    if (!on_first_image_ready() && !page_loads.first_image_open()) go_to(current);
  }
  request_redraw();
  const Instant now = clock.now();
  first_frame.window_shown(now, first_page_pending() || image);
  (void)advance_first_frame(now);
}

// Events that come before the window exists are dropped. The visitor picks its branch by type at
// compile time, and a return inside it ends only the visitor.
void App::on_window_event(EventLoop& loop, const WindowEvent& event, Instant now) {
  if (!window) return;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, WindowEvent::Resized>) {
          if (renderer) renderer->resize(e.width, e.height);
          geometry_dirty = true;
          clamp_pan();
          refit_current();
          if (dual_mode != DualMode::Single && !webtoon) {
            const float aspect = half_window_aspect();
            const float gutter = gutter_ratio();
            // A composed spread fits one half-window shape, so small changes are tolerated and
            // larger ones compose again: over 1% in aspect or 20% in gutter. From an aspect of
            // 0.80, 0.805 (ratio 1.006) keeps the picture and 0.82 (ratio 1.025) replaces it. The
            // tests for values above zero come first because both are divisors.
            if (spread_half_aspect > 0 &&
                ((spread_gutter_ratio > 0 && std::fabs(gutter / spread_gutter_ratio - 1) > 0.2f) ||
                 std::fabs(aspect / spread_half_aspect - 1) > 0.01f)) {
              // Both are cleared before show_current, so it finds neither the old composition nor
              // a record that this page is already up.
              composed_spread.reset();
              page_on_screen.reset();
              show_current(true);
            }
          }
          request_redraw();
        } else if constexpr (std::is_same_v<T, WindowEvent::Moved>) {
          // Only marked here: a drag sends many of these events, and on_idle remembers the
          // placement once for those gathered since its last step.
          geometry_dirty = true;
        } else if constexpr (std::is_same_v<T, WindowEvent::CloseRequested>) {
          loop.exit();
        } else if constexpr (std::is_same_v<T, WindowEvent::FileDropped>) {
          // Files dropped together arrive one event at a time. They are collected so that on_idle
          // can open them as one list.
          pending_drops.push_back(e.path);
        } else if constexpr (std::is_same_v<T, WindowEvent::FocusLost>) {
          // The release of a key held now may go to another window. A Ctrl that stayed set would
          // turn the next wheel step into a zoom.
          modifiers = {};
        } else if constexpr (std::is_same_v<T, WindowEvent::Keyboard>) {
          if (e.synthetic) return;
          on_keyboard_input(loop, e, now);
          // The key's action can only ask for closing, as it may run deep inside other calls. The
          // request is cleared before the loop is told, so it counts once.
          if (close_requested) {
            close_requested = false;
            loop.exit();
          }
        } else if constexpr (std::is_same_v<T, WindowEvent::ModifiersChanged>) {
          modifiers = {e.state, e.pressed};
        } else if constexpr (std::is_same_v<T, WindowEvent::CursorMoved> || std::is_same_v<T, WindowEvent::CursorLeft> ||
                             std::is_same_v<T, WindowEvent::Wheel> || std::is_same_v<T, WindowEvent::MouseButton>) {
          on_mouse_event(loop, event, now);
        } else if constexpr (std::is_same_v<T, WindowEvent::ScaleFactorChanged>) {
          on_scale_factor_changed(e.scale);
          request_redraw();
        } else if constexpr (std::is_same_v<T, WindowEvent::RedrawRequested>) {
          redraw();
        }
      },
      event.value);
}

// The event is taken by value and visited as non-const so that large results can be moved out.
// Some branches work without a window too, because slots and caches must stay right in any case.
void App::on_app_event(EventLoop& loop, AppEvent event, Instant now) {
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, AppEvent::OpenPaths>) {
          if (window) open_paths(e.paths);
        } else if constexpr (std::is_same_v<T, AppEvent::FirstImageReady>) {
          if (window) on_first_image_ready();
        } else if constexpr (std::is_same_v<T, AppEvent::PageDecoded>) {
          // Without a window take_answer is not called and the result is dropped, but the pump
          // below still runs. The result must be examined here and in the next step, before it is
          // moved into on_page_decoded.
          const bool answer = window && page_loads.take_answer(e.generation, e.index, e.stopped);
          // The rows that decode showed end with it: replaced by the page, or gone with a failure.
          if (growing_turn) end_growing_page(e.generation, e.index, answer && !e.declined && e.result.has_value());
          // Index and generation must both match: page 3 of an earlier book must not end the
          // growing rows of page 3 in this one.
          if (growing_next && growing_next->index == e.index && growing_next->generation == e.generation)
            growing_next.reset();
          if (answer) {
            if (e.declined)
              on_page_declined(e.index);
            else
              on_page_decoded(e.index, e.name, std::move(e.result));
          }
          // Any decode's end, of this book or an earlier one, frees a slot.
          page_loads.pump(pages_in_view(), spawner);
        } else if constexpr (std::is_same_v<T, AppEvent::DeleteConfirmed>) {
          // The index was taken when the question was asked. If the list has changed since, the
          // same index may stand for another file, so the answer is discarded.
          if (e.generation != page_loads.generation()) {
            app_log().debug("목록이 바뀌어 삭제를 취소합니다");
            return;
          }
          if (window) delete_file(e.index, e.path);
        } else if constexpr (std::is_same_v<T, AppEvent::Exit>) {
          loop.exit();
        } else if constexpr (std::is_same_v<T, AppEvent::RendererReady>) {
          on_renderer_ready(std::move(e.result), now);
        } else if constexpr (std::is_same_v<T, AppEvent::PageSizes>) {
          if (e.generation != page_loads.generation()) return;
          // try_emplace keeps a size that is already known; the probe only fills gaps.
          for (const PageSize& s : e.sizes) page_sizes.try_emplace(s.index, s.width, s.height);
          if (size_probe.state != ProbeState::Idle && e.finished) size_probe.state = ProbeState::Finished;
          if (window) {
            // Pairing depends on page sizes, so the spreads are rebuilt once at the last batch.
            // Earlier batches only cause a redraw.
            if (e.finished) rebuild_spreads();
            request_redraw();
          }
        } else if constexpr (std::is_same_v<T, AppEvent::SpreadComposed>) {
          // The last argument is false both for a failed compose and for a null picture, and the
          // branch below treats the two alike.
          const bool taken = page_loads.take_composed(e.generation, e.index, e.image && *e.image);
          // Any compose's end, of this book or an earlier one, frees a slot.
          page_loads.pump(pages_in_view(), spawner);
          if (!taken) return;
          if (e.mode != dual_mode) {
            // The view may have been waiting for this very spread: show the
            // current one in the new direction instead of leaving the old picture.
            if (e.index == current && page_on_screen != current && window) show_current(true);
            return;
          }
          if (e.image && *e.image)
            composed_spread = ComposedSpread{e.index, e.mode, *e.image};
          else
            composed_spread.reset();
          // If the view was waiting for this spread it is shown now. Otherwise the screen stays as
          // it is and the neighbours get their turn.
          if (e.index == current && page_on_screen != e.index && window)
            show_current(true);
          else
            preload_neighbours();
        } else if constexpr (std::is_same_v<T, AppEvent::SettingsChanged>) {
          sync_settings_window();
        } else if constexpr (std::is_same_v<T, AppEvent::BookOpened>) {
          on_book_opened(e.ticket);
        } else if constexpr (std::is_same_v<T, AppEvent::InfoReady>) {
          if (e.generation != page_loads.generation()) return;
          info_pending.erase(e.index);
          // Stored even while the panel is hidden; only the redraw depends on the panel.
          info_cache[e.index] = e.info;
          if (info_panel_shown && window) request_redraw();
        }
      },
      event.value);
}

// One step of the loop, returning the time of the next needed wake, or nothing if no deadline is
// open. Drops are opened first, so the checks after them already see the new state.
std::optional<Instant> App::on_idle(EventLoop&, Instant now) {
  // Dropped files, together and once.
  if (!pending_drops.empty()) {
    std::vector<std::filesystem::path> drops = std::move(pending_drops);
    pending_drops.clear();
    if (window) open_paths(drops);
  }
  // A lost device: a new renderer is made.
  if (window && renderer && renderer->device_lost()) {
    app_log().warn("GPU 장치를 잃었습니다 — 렌더러를 다시 만듭니다");
    // The overlay cache and the paint key belong to what the lost renderer had drawn, so they are
    // reset with it and the new one starts from nothing.
    renderer.reset();
    renderer_drew_page = false;
    overlay_cache.reset();
    fallback_paint_key = {};
    spawn_renderer_creation();
    request_redraw();
  }
  // A renderer waiting for the first page.
  const std::optional<Instant> renderer_wake = start_due_renderer(now);
  // The placement to save, after a move or resize.
  if (geometry_dirty) {
    geometry_dirty = false;
    if (window) remember_placement();
  }
  // Hover fades.
  const bool animating = chrome.step_fades(now);
  // Slow and late pages in view.
  const PageLoads::Due loads = page_loads.due(now, visible_pages());
  if (loads.waiting && window) {
    if (loads.late) {
      // A late partner and a late current page end differently. With page 4 current, a late page 5
      // leaves page 4 shown alone, while a late page 4 shows the timeout error.
      if (*loads.late != current) {
        app_log().warn("두장 보기 짝이 늦어 한 장으로 봅니다", {{"index", *loads.late}});
        single_page_fallback = *loads.late;
        show_current(true);
      } else {
        show_page_error(current, std::string(tr("error.timeout")));
      }
    }
    // Once for each wait: the caption and the title bar say so, and their
    // fades draw themselves. A redraw on every step would spin the loop.
    if (loads.slow && loads.slow_since != slow_shown_since) {
      slow_shown_since = loads.slow_since;
      set_caption(caption_text());
      update_hover_targets(now);
      request_redraw();
    }
  }
  // A book read for long enough says it is loading, once.
  if (book_opening.pending() && window) {
    if (book_opening.slow(now)) {
      if (!opening_shown_slow) {
        opening_shown_slow = true;
        set_caption(caption_text());
        request_redraw();
      }
    }
  } else {
    // Reset when no opening is pending, so that the next slow one is announced again.
    opening_shown_slow = false;
  }
  // The scrollbar fades once its hold is over.
  if (chrome.end_scrollbar_hold(now) && window) update_hover_targets(now);
  // Animation frames.
  bool frame_drawn = false;
  if (next_frame_at && now >= *next_frame_at) {
    const DecodedImage* img = image && *image ? image->get() : nullptr;
    if (img && img->animation && !img->animation->frames.empty()) {
      const std::uint64_t n = img->animation->frames.size();
      // Position 0 is the picture itself and position k is frames[k - 1], hence n + 1 positions.
      // With three frames the order is 0, 1, 2, 3, 0.
      anim_frame = (anim_frame + 1) % (n + 1);
      const FrameDelay delay = anim_frame == 0 ? img->animation->first_delay : img->animation->frames[anim_frame - 1].delay;
      if (renderer) renderer->set_single_image(anim_canvas.frame(*img, anim_frame), img->width, img->height);
      // Counted from now and not from the missed time, so a delayed loop does not rush through
      // frames to catch up. Due at 100 ms but run at 130 with a delay of 40, the next comes at
      // 170.
      next_frame_at = now + std::chrono::duration_cast<Clock::duration>(delay);
      request_redraw();
      frame_drawn = true;
    } else {
      // A picture without frames drops the deadline; left in the past, it would wake the loop
      // without pause.
      next_frame_at.reset();
    }
  }
  // A fade in progress draws again.
  if (animating && window && !frame_drawn) request_redraw();
  // The settings page's first build, once the viewer's own first frame
  // is drawn and no page is coming: off the click that opens the window.
  if (settings_warm_due && window && renderer && !settings_window && !first_page_pending() &&
      qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    settings_warm_due = false;
    const QWindow* main = dynamic_cast<const QWindow*>(window.get());
    warm_settings_page(main ? float(main->devicePixelRatio()) : 1.0f);
  }
  // When the loop must wake next.
  std::optional<Instant> wake;
  if (loads.wake) earliest(wake, *loads.wake);
  // Only a time still ahead counts. Once it has passed, the slow state was handled above, and
  // returning it again would spin the loop.
  if (auto at = book_opening.slow_at(); at && *at > now) earliest(wake, *at);
  if (next_frame_at) earliest(wake, *next_frame_at);
  if (renderer_wake) earliest(wake, *renderer_wake);
  const Chrome::Due fades = chrome.finish_tick(now, animating);
  if (fades.redraw) request_redraw();
  if (fades.wake) earliest(wake, *fades.wake);
  return wake;
}

// The settings are read again and only the placement and resume fields are replaced, so other
// values keep what the file holds. The display mode is restored last, with or without a window.
void App::on_exit() {
  finish_renderer_creation();
  remember_start_book();
  if (window) {
    const bool fullscreen = window->is_fullscreen();
    const bool maximized = window->is_maximized();
    // The bounds of a maximized or fullscreen window are not its normal ones, so the last normal
    // placement is kept.
    if (!fullscreen && !maximized) remember_placement();
    // Fullscreen entered from a maximized window is stored as not maximized.
    const bool store_maximized = maximized && !fullscreen;
    auto [fresh, trusted] = Settings::load_checked();
    // If the file could not be trusted nothing is written, neither the placement nor the resume
    // data.
    if (trusted) {
      if (normal_placement) {
        fresh.window_x = normal_placement->x;
        fresh.window_y = normal_placement->y;
        fresh.window_width = normal_placement->width;
        fresh.window_height = normal_placement->height;
        fresh.window_maximized = store_maximized;
        app_log().debug("창 자리를 저장했습니다", {{"x", normal_placement->x},
                                                  {"y", normal_placement->y},
                                                  {"w", normal_placement->width},
                                                  {"h", normal_placement->height},
                                                  {"maximized", store_maximized}});
      }
      // A name that is not UTF-8 cannot be stored faithfully: no resume
      // rather than a wrong one.
      const bool faithful = std::all_of(opened_paths.begin(), opened_paths.end(),
                                        [](const std::filesystem::path& p) { return is_valid_utf8(p.native()); });
      // With no book both resume fields are emptied, so an older place does not come back at the
      // next start.
      if (!book || !faithful) {
        if (!faithful) log::get("Quillmere::config").debug("UTF-8 이 아닌 경로라 이어보기를 저장하지 않습니다");
        fresh.last_paths.clear();
        fresh.last_item.clear();
      } else {
        fresh.last_paths.clear();
        for (const auto& p : opened_paths) fresh.last_paths.push_back(p.native());
        // A current index past the entries stores an empty name instead of reading out of range.
        fresh.last_item = current < book->entries.size() ? book->entries[current] : std::string();
      }
      fresh.save();
    } else {
      app_log().warn("설정을 믿을 수 없어 창 자리를 저장하지 않습니다");
    }
  }
  restore_display_mode();
}

}  // namespace quillmere
