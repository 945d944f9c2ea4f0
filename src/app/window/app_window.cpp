// The main window's placement rules, the renderer's creation on a worker and
// its arrival on the UI thread, and the display mode put back on exit.

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/app.hpp"
#include "base/log.hpp"
#include "text-table/text_table.hpp"
#include "vlib/panic.hpp"

namespace quillmere {

namespace {

// Creates the renderer on a worker thread and fits it into the running window, and keeps the
// window's placement and display mode. spawn_renderer_creation hands a job to the worker, which
// tries hardware, falls back to software, sends RendererReady and then sets the shared WorkerDone.
// on_renderer_ready takes the result and replays the current picture, size and toast into it,
// while finish_renderer_creation waits for the worker for a limited time. The other functions
// check a saved position against the monitors, record the normal placement and put back a saved
// display mode.
log::Logger app_log() { return log::get("Quillmere::app"); }

constexpr auto TOAST_TIME = std::chrono::seconds(4);

// The real renderer as App sees it.
class GpuRendererHost final : public RendererHost {
 public:
  // Takes sole ownership. The pointer must not be null, since the forwarding calls below use it
  // without a test.
  explicit GpuRendererHost(std::unique_ptr<Renderer> r) : r_(std::move(r)) {}
  void set_image(const DecodedImage& image) override { r_->set_image(image); }
  void set_page_image(const SharedImage& image, bool same_page) override {
    r_->set_page_image(image, same_page ? PageSwap::SamePage : PageSwap::NewPage);
  }
  void set_growing_image(const std::shared_ptr<GrowingImage>& image) override { r_->set_growing_image(image); }
  bool page_in_view_up(std::span<const PageQuad> quads) override { return r_->page_in_view_up(quads); }
  bool continue_upload() override { return r_->continue_upload(); }
  bool mips_wanted() const override { return r_->mips_wanted(); }
  void preload_images(std::span<const SharedImage> images) override { r_->preload_images(images); }
  void set_single_image(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) override {
    r_->set_single_image(pixels, width, height);
  }
  void retain_images(std::span<const std::uint64_t> keys) override { r_->retain_images(keys); }
  bool software() const override { return r_->software(); }
  // The renderer hands out a pointer to a flag; a null pointer counts as a device that is not
  // lost.
  bool device_lost() const override { return r_->device_lost() && r_->device_lost()->load(); }
  void upload_image(std::uint64_t key, std::span<const std::uint8_t> pixels, std::uint32_t width,
                    std::uint32_t height) override {
    r_->upload_image(key, pixels, width, height);
  }
  bool has_upload(std::uint64_t key) const override { return r_->tile_count(key) > 0; }
  std::expected<void, FrameError> draw_frame(std::span<const PageQuad> quads, std::span<const Btn> btns,
                                             const LayerPlacement& icon, const LayerPlacement& caption,
                                             std::span<const TextPlacement> texts) override {
    return r_->draw_frame(quads, btns, icon, caption, texts);
  }
  void resize(std::uint32_t width, std::uint32_t height) override { r_->resize(width, height); }
  void reconfigure() override { r_->reconfigure(); }
  bool is_configured() const override { return r_->is_configured(); }
  std::uint32_t max_tile() const override { return r_->max_tile(); }
  Renderer* gpu() override { return r_.get(); }

 private:
  std::unique_ptr<Renderer> r_;
};

// Only the exact value "1" forces software; "true", an empty value or an unset variable leaves the
// hardware attempt in place.
bool forced_software() {
  const char* v = std::getenv("QUILLMERE_SOFTWARE_GPU");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

std::string display_mode_text(const DisplayMode& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + " " + std::to_string(m.refresh_hz) + "Hz";
}

// Width and height serve only to reject an empty saved size; whether the position is usable
// depends on a single point near the top left corner.
std::optional<Position> saved_position(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                       std::span<const MonitorRect> monitors) {
  if (width == 0 || height == 0) return std::nullopt;
  // The tested point lies 40 right of and 16 below the corner. On one 1920x1080 monitor at the
  // origin, x = 1870 passes with 1910, while x = 1900 fails with 1940. The 64-bit sums keep
  // coordinates near the int32 limits from overflowing.
  const std::int64_t px = std::int64_t(x) + 40, py = std::int64_t(y) + 16;
  for (const MonitorRect& m : monitors)
    if (m.x <= px && px < std::int64_t(m.x) + m.width && m.y <= py && py < std::int64_t(m.y) + m.height)
      return Position{x, y};
  app_log().info("저장해 둔 창 자리가 지금 화면 배치에 없습니다 — 가운데로 엽니다", {{"x", x}, {"y", y}});
  return std::nullopt;
}

// A scale of 1.5 gives a step of 48. The clamp comes before the cast because converting an
// out-of-range double to an integer is undefined.
std::int32_t cascade_step(double scale) {
  const double step = std::round(scale * 32);
  return static_cast<std::int32_t>(std::clamp<double>(step, INT32_MIN, INT32_MAX));
}

std::shared_ptr<RendererHost> adapt_renderer(std::unique_ptr<Renderer> renderer) {
  return std::make_shared<GpuRendererHost>(std::move(renderer));
}

std::expected<std::shared_ptr<RendererHost>, std::string> make_gpu_renderer(const RendererTarget& target,
                                                                           bool software) {
  auto made = Renderer::create(target, software);
  if (!made) return std::unexpected(made.error().display());
  return adapt_renderer(std::move(*made));
}

void renderer_creation_worker(RendererJob job) {
  const Stopwatch making;  // a figure for the log, not App's time
  // Starts out as an error, so the forced-software path, which skips the first attempt, enters the
  // same fallback branch as a hardware failure.
  std::expected<std::shared_ptr<RendererHost>, std::string> made = std::unexpected(std::string());
  std::string reason;
  if (forced_software()) {
    reason = "QUILLMERE_SOFTWARE_GPU";
  } else {
    made = job.maker(job.target, false);
    if (!made) reason = made.error();
  }
  if (!made) {
    app_log().warn("하드웨어 GPU 를 쓸 수 없습니다 — 소프트웨어 장치로 엽니다", {{"error", reason}});
    // Replaces the hardware error with the outcome of the second attempt; if that fails too, its
    // error is what the event carries.
    made = job.maker(job.target, true);
  }
  const auto ms = making.elapsed_ms();
  app_log().info("GPU 렌더러 준비", {{"ms", ms.count()}, {"ok", made.has_value()}});
  // When the loop is gone the event, and the renderer with it, is dropped.
  (void)job.proxy.send(AppEvent::RendererReady{std::move(made)});
  // Set after the send, so whoever wakes from wait_for knows the worker has already tried to
  // deliver its event.
  if (job.done) job.done->set();
}

void WorkerDone::set() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

// Returns false on timeout. The predicate covers spurious wake-ups and also a set() that came
// before the wait, since done_ is never cleared.
bool WorkerDone::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return done_; });
}

void App::spawn_renderer_creation() {
  if (!window) return;
  auto target = window->renderer_target();
  // A missing target is reported through the same event as a failed creation, so both end in
  // on_renderer_ready.
  if (!target) {
    (void)proxy.send(AppEvent::RendererReady{std::unexpected(target.error())});
    return;
  }
  renderer_creation_done = std::make_shared<WorkerDone>();
  RendererJob job{proxy, *target, renderer_maker, renderer_creation_done};
  auto started = spawner([job = std::move(job)]() mutable { renderer_creation_worker(std::move(job)); });
  if (!started) {
    // Without a thread nobody would call set(); dropping the object spares
    // finish_renderer_creation a full five-second wait.
    renderer_creation_done.reset();
    app_log().error("렌더러 스레드를 시작하지 못했습니다", {{"error", started.error().display()}});
  }
}

std::optional<Instant> App::start_due_renderer(Instant now) {
  if (!first_frame.renderer_waiting()) return std::nullopt;
  // Paints once by way of redraw before the first-frame sequence moves on, but only while there is
  // no renderer, no first page is pending and no picture has been painted yet.
  if (!renderer && !first_page_pending() && !first_picture_painted()) redraw();
  return advance_first_frame(now);
}

void App::finish_renderer_creation() {
  if (!renderer_creation_done) return;
  (void)renderer_creation_done->wait_for(std::chrono::seconds(5));
  // The worker's job holds its own shared_ptr, so letting go here after a timeout does not destroy
  // the object it will still set.
  renderer_creation_done.reset();
}

void App::on_renderer_ready(std::expected<std::shared_ptr<RendererHost>, std::string> result, Instant now) {
  // An error here means that no target was available or that the software attempt failed as well,
  // so there is nothing left to fall back on.
  if (!result) vlib::panic("GPU 렌더러 초기화에 실패했습니다: " + result.error());
  if (!window) return;  // the renderer is dropped with the event
  renderer.reset();
  renderer = std::move(*result);
  // The toolkit's paint stays until the renderer draws (hold_fallback).
  renderer_drew_page = false;
  (void)advance_first_frame(now);
  if (ui_font) on_scale_factor_changed(window->scale_factor());
  // The new renderer has none of the earlier images, so the content is handed over again: a
  // preview directly, a page or webtoon through show_current, and otherwise a page that is still
  // growing, if one is shown.
  if (preview_shown) {
    if (image && *image) renderer->set_image(**image);
    set_caption(caption_text());
  } else if (image || webtoon) {
    // The user's view survives the renderer's arrival.
    const ViewGeometry::Kept kept = view.keep();
    page_on_screen.reset();
    show_current(true);
    view.restore(kept);
    // Runs after the restore, because it is the restored pan that has to be brought into range.
    clamp_pan();
  } else {
    if (growing_shown) renderer->set_growing_image(growing_page);
    set_caption(caption_text());
  }
  auto [w, h] = window->inner_size();
  renderer->resize(w, h);
  // The software notice takes precedence: a toast that was waiting for the renderer is discarded,
  // not queued behind it.
  if (renderer->software()) {
    pending_toast.reset();
    show_toast(std::string(tr("toast.softwareGpu")), TOAST_TIME, now);
  } else if (pending_toast) {
    std::string text = std::move(*pending_toast);
    pending_toast.reset();
    show_toast(text, TOAST_TIME, now);
  }
  redraw();
}

void App::show_main_window() {
  if (!window) return;
  // The window manager gives clients no cloak here: the first expose draws.
  window->show_window();
  redraw();
}

void App::remember_placement() {
  // Fullscreen and maximised windows leave normal_placement as it was, so it keeps the last
  // ordinary position and size.
  if (!window || window->is_fullscreen() || window->is_maximized()) return;
  auto origin = window->screen_origin();
  auto [w, h] = window->inner_size();
  // The lower bound keeps the division below finite if the scale is reported as zero.
  const double s = std::max(window->scale_factor(), 1e-6);
  auto logical = [s](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::clamp<double>(std::round(v / s), 0, 4294967295.0));
  };
  // Only the size is divided by the scale: 1500 pixels at 1.5 are stored as 1000. The origin is
  // stored just as screen_origin gives it.
  normal_placement = Placement{origin.first, origin.second, logical(w), logical(h)};
}

void App::restore_display_mode() {
  std::optional<std::pair<std::string, DisplayMode>> saved = std::move(saved_display_mode);
  // A moved-from optional still holds a value, so this reset is what makes a second call do
  // nothing. The early returns below do not bring the saved mode back: it gets one attempt.
  saved_display_mode.reset();
  if (!saved) return;
  auto current_mode = read_display_mode(saved->first);
  if (!current_mode) return;
  // Skips the write when the mode already matches, which avoids a needless mode switch on exit.
  if (current_mode->same_as(saved->second)) return;
  const int code = write_display_mode(saved->first, saved->second);
  log::get("quillmere_platform")
      .info("화면 모드가 우리 뒤에서 바뀌어 되돌립니다",
            {{"was", display_mode_text(*current_mode)}, {"back", display_mode_text(saved->second)}, {"code", code}});
}

}  // namespace quillmere
