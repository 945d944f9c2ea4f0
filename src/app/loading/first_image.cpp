// The first page at start-up: the worker with its EXIF-thumbnail preview,
// and the UI thread's side that drains the start-up channel.

#include "app/first_image.hpp"

#include <vector>

#include "app/app.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "base/regular_file.hpp"
#include "decoder-raster/codec.hpp"
#include "decoder-raster/jpeg_scaled.hpp"
#include "decoder-raster/raster.hpp"
#include "decoder-raster/probe.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace fs = std::filesystem;

FirstImageSender& FirstImageSender::operator=(FirstImageSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

FirstImageSender::~FirstImageSender() { release(); }

void FirstImageSender::release() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->sender_gone = true;
  queue_.reset();
}

bool FirstImageSender::send(FirstImageMessage message) const {
  if (!queue_) return false;
  std::lock_guard lock(queue_->mutex);
  if (queue_->receiver_gone) return false;
  queue_->messages.push_back(std::move(message));
  return true;
}

FirstImageReceiver& FirstImageReceiver::operator=(FirstImageReceiver&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

FirstImageReceiver::~FirstImageReceiver() { release(); }

void FirstImageReceiver::release() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    queue_->messages.clear();
  }
  queue_->preview_done_changed.notify_all();
  queue_.reset();
}

void FirstImageReceiver::preview_done() const {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->preview_done) return;
    queue_->preview_done = true;
  }
  queue_->preview_done_changed.notify_all();
}

bool FirstImageSender::preview_is_done() const {
  if (!queue_) return true;
  std::lock_guard lock(queue_->mutex);
  return queue_->preview_done || queue_->receiver_gone;
}

void FirstImageSender::wait_preview_done() const {
  if (!queue_) return;
  std::unique_lock lock(queue_->mutex);
  queue_->preview_done_changed.wait(lock, [this] { return queue_->preview_done || queue_->receiver_gone; });
}

std::expected<FirstImageMessage, FirstImageRecvError> FirstImageReceiver::try_recv() const {
  if (!queue_) return std::unexpected(FirstImageRecvError::Disconnected);
  std::lock_guard lock(queue_->mutex);
  if (!queue_->messages.empty()) {
    FirstImageMessage m = std::move(queue_->messages.front());
    queue_->messages.pop_front();
    return m;
  }
  return std::unexpected(queue_->sender_gone ? FirstImageRecvError::Disconnected : FirstImageRecvError::Empty);
}

std::pair<FirstImageSender, FirstImageReceiver> first_image_channel() {
  auto queue = std::make_shared<detail::FirstImageQueue>();
  return {FirstImageSender(queue), FirstImageReceiver(queue)};
}


std::optional<DecodedImage> first_image_preview(const fs::path& file) {
  auto head = read_regular_file_head(file, FIRST_IMAGE_HEAD_BYTES);
  if (!head) return std::nullopt;
  if (detect_format(*head) != RasterFormat::Jpeg) return std::nullopt;
  auto decoder = open_decoder(RasterFormat::Jpeg, *head, CodecLimits::alloc_only());
  if (!decoder) return std::nullopt;
  const auto [w, h] = (*decoder)->dimensions();
  if (std::uint64_t(w) * h < FIRST_PREVIEW_MIN_PIXELS) return std::nullopt;
  const std::uint8_t orientation = (*decoder)->orientation().value_or(1);
  auto exif = (*decoder)->exif();
  if (!exif) return std::nullopt;
  auto thumb = find_exif_thumbnail(*exif);
  if (!thumb) return std::nullopt;
  auto raster = decode_with_limits(*thumb);
  if (!raster) return std::nullopt;
  apply_orientation(*raster, orientation);
  auto image = finish_raster(std::move(*raster), std::nullopt, std::nullopt);
  if (!image) return std::nullopt;
  const bool quarter = orientation >= 5 && orientation <= 8;
  image->full_width = quarter ? h : w;
  image->full_height = quarter ? w : h;
  return std::move(*image);
}

std::optional<DecodedImage> first_image_covering(const fs::path& file, DecodeTarget target) {
  // The head decides first: only a large JPEG is worth reading whole here.
  auto head = read_regular_file_head(file, FIRST_IMAGE_HEAD_BYTES);
  if (!head || detect_format(*head) != RasterFormat::Jpeg) return std::nullopt;
  {
    auto decoder = open_decoder(RasterFormat::Jpeg, *head, CodecLimits::alloc_only());
    if (!decoder) return std::nullopt;
    const auto [w, h] = (*decoder)->dimensions();
    if (std::uint64_t(w) * h < FIRST_PREVIEW_MIN_PIXELS) return std::nullopt;
  }
  // Into a pixel buffer: its memory is faulted in at once rather than page
  // by page as the read fills it (see PixelBuffer).
  PixelBuffer bytes;
  const auto read = read_regular_file_into(file, PAGE_FILE_LIMIT, [&bytes](std::size_t n) {
    bytes.resize(n);
    return bytes.data();
  });
  if (!read) return std::nullopt;
  const std::span<const std::uint8_t> all(bytes);
  auto image = decode_jpeg_covering(all, target, all.first(std::min(all.size(), FIRST_IMAGE_HEAD_BYTES)));
  if (!image || !*image) return std::nullopt;
  return std::move(**image);
}

void first_image_worker(FirstImageJob job) {
  if (job.file) {
    // The thumbnail if there is one, else when the page fits the window
    // the picture at the scale that just covers it: either is on screen
    // well before the page's own decode.
    std::optional<DecodedImage> preview = first_image_preview(*job.file);
    if (!preview && job.covering_preview && !job.still_only) preview = first_image_covering(*job.file, job.target);
    if (preview) {
      if (job.sender.send({FirstImageMessage::Preview{std::move(*preview), job.generation, job.index}})) {
        (void)job.proxy.send(AppEvent::FirstImageReady{});
        // The page's own decode waits for the preview's first frame: on a
        // small machine it would take the cores that frame's paint needs.
        job.sender.wait_preview_done();
      }
    }
  }
  // A page decoded at full size in a single view may show its rows while
  // they decode. The listener holds nothing of this thread's: the renderer
  // may ask it for a wake after the worker is gone.
  std::shared_ptr<GrowingImage> growing;
  if (!job.still_only && !job.target.is_fit()) {
    growing = std::make_shared<GrowingImage>([proxy = job.proxy] { (void)proxy.send(AppEvent::FirstImageReady{}); });
    if (!job.sender.send({FirstImageMessage::Growing{growing, job.generation, job.index}})) growing.reset();
  }
  DecodeResult result = load_page(job.source, job.name, job.still_only, job.target, {}, growing.get());
  if (job.sender.send({FirstImageMessage::Decoded{job.name, std::move(result), job.generation, job.index}}))
    (void)job.proxy.send(AppEvent::FirstImageReady{});
  // The sender goes with the job: the channel then reports the end.
}

void start_first_image(App& app, std::uint64_t start) {
  auto source = app.book ? app.book->source(start) : std::nullopt;
  if (!source) return;
  auto [sender, receiver] = first_image_channel();
  app.page_loads.begin_first_image(std::move(receiver), start, app.clock.now());
  std::optional<fs::path> file;
  if (const auto* f = std::get_if<FileSource>(&*source)) file = f->path;
  std::string name = start < app.book->entries.size() ? app.book->entries[start] : std::string();
  auto job = std::make_shared<FirstImageJob>(FirstImageJob{
      std::move(sender), app.proxy, std::move(name), std::move(file), std::move(*source), app.page_loads.generation(), start,
      app.fit_target(), app.dual_mode != DualMode::Single || app.webtoon, app.settings.start_fit == StartFit::Window});
  auto started = app.spawner([job] { first_image_worker(std::move(*job)); });
  if (started) return;
  // No thread: the page is asked for the ordinary way instead.
  log::get("Quillmere::app").warn("첫 이미지 스레드를 시작하지 못했습니다", {{"index", start}, {"error", started.error().display()}});
  app.page_loads.abandon_first_image(start);
  app.request_decode(start, app.fit_target(), false, app.clock.now());
}

FirstFrame::Steps FirstFrame::decide(const Seen& seen) {
  Steps steps;
  if (renderer_due_by_) {
    // Painted with the page, or nothing left to come and its paint done,
    // or out of time.
    const bool go = seen.renderer || seen.page_painted || seen.growing_needs_renderer ||
                    (!seen.page_coming && seen.painted) || seen.now >= *renderer_due_by_;
    if (go) {
      steps.start_renderer = !seen.renderer;
      renderer_due_by_.reset();
    } else {
      steps.wake = renderer_due_by_;
    }
  }
  // Not while a growing page waits for the renderer's first frames either.
  if (later_work_due_ && !renderer_due_by_ && !seen.page_growing) {
    later_work_due_ = false;
    steps.start_later_work = true;
  }
  if (font_due_ && (seen.windowless || seen.renderer || seen.page_painted)) {
    font_due_ = false;
    steps.load_font = true;
  }
  if (neighbours_held_ && seen.page_drawn) {
    steps.release_neighbours = neighbours_due_;
    neighbours_held_ = neighbours_due_ = false;
  }
  return steps;
}

bool App::first_picture_painted() const {
  const DecodedImage* shown = image && *image ? image->get() : nullptr;
  return fallback_paint_key.state != PaintState::Nothing && fallback_paint_key.image == shown;
}

std::optional<Instant> App::advance_first_frame(Instant now, bool page_drawn) {
  FirstFrame::Seen seen;
  seen.now = now;
  seen.windowless = !window;
  seen.page_coming = first_page_pending();
  seen.painted = first_picture_painted();
  seen.page_painted = seen.painted && fallback_paint_key.state == PaintState::WithImage;
  seen.renderer = renderer != nullptr;
  seen.page_drawn = page_drawn;
  seen.page_growing = growing_shown;
  seen.growing_needs_renderer = growing_shown && !growing_paintable();
  // The preview's first frame is out, or nothing will paint it: the start
  // page's own decode goes on.
  if (FirstImageReceiver* rx = page_loads.first_image(); rx && (seen.page_painted || seen.renderer || seen.windowless))
    rx->preview_done();
  const FirstFrame::Steps steps = first_frame.decide(seen);
  // The renderer's thread first: the font loads while it starts.
  if (steps.start_renderer) spawn_renderer_creation();
  if (steps.load_font) {
    settings_warm_due = true;
    ui_font = UiFont::load(LANGUAGE_CODES[current_language()]);
    if (!ui_font) log::get("Quillmere::app").warn("폰트가 없어 제목을 표시하지 않습니다");
  }
  if (steps.release_neighbours && book && page_on_screen) {
    prefetch(*page_on_screen, book->page_count());
    precompose_next_spread();
    start_size_probe();
  }
  if (steps.start_later_work) start_after_first_frame();
  return steps.wake;
}

bool App::first_page_pending() const {
  return page_loads.first_image_open() || (book && page_loads.loading(current));
}

bool App::on_first_image_ready() {
  bool installed = false;
  while (FirstImageReceiver* rx = page_loads.first_image()) {
    auto next = rx->try_recv();
    if (!next) {
      if (next.error() == FirstImageRecvError::Disconnected) page_loads.close_first_image();
      break;
    }
    if (auto* p = std::get_if<FirstImageMessage::Preview>(&next->value)) {
      if (p->generation != page_loads.generation() || p->index != current || page_on_screen == p->index || webtoon ||
          dual_mode != DualMode::Single) {
        rx->preview_done();
        continue;
      }
      SharedImage shown = std::make_shared<const DecodedImage>(std::move(p->image));
      set_picture(shown, *shown);
      apply_start_fit(float(shown->width), float(shown->height), false);
      preview_shown = true;
      provisional_page = p->index;
      log::get("Quillmere::app")
          .debug("썸네일을 먼저 놓음",
                 {{"index", p->index}, {"size", std::to_string(shown->width) + "x" + std::to_string(shown->height)}});
      if (renderer) renderer->set_image(*shown);
      set_caption(caption_text());
      update_hover_targets(clock.now());
      request_redraw();
      installed = true;
      continue;
    }
    if (auto* g = std::get_if<FirstImageMessage::Growing>(&next->value)) {
      // Not over a turn's rows already shown.
      if (g->generation == page_loads.generation() && g->index == current && !growing_turn) {
        growing_page = std::move(g->image);
        growing_index = g->index;
        growing_generation = g->generation;
      }
      continue;
    }
    auto& d = std::get<FirstImageMessage::Decoded>(next->value);
    page_loads.close_first_image();
    const bool taken = d.result.has_value() && d.generation == page_loads.generation();
    // The decoded page replaces its rows shown so far (keeping the view set
    // on them, as for a preview), or ends them.
    if (growing_page && !growing_turn) end_growing_page(growing_generation, *growing_index, taken);
    if (d.generation == page_loads.generation()) {
      first_frame.hold_neighbours();
      on_page_decoded(d.index, d.name, std::move(d.result));
      if (!page_on_screen) first_frame.drop_neighbours();
      installed = true;
    }
  }
  step_growing_page();
  return installed;
}

}  // namespace quillmere
