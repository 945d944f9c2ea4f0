// One frame of the main window: page quads, chrome and layers for the GPU,
// or the paint without a renderer.

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

#include "app/app.hpp"
#include "base/background.hpp"
#include "base/log.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

bool bit_equal(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

std::int32_t saturate_i32(double v) {
  return static_cast<std::int32_t>(std::clamp<double>(std::round(v), INT32_MIN, INT32_MAX));
}

}  // namespace

void App::redraw() {
  if (!window) return;
  auto [Wp, Hp] = window->inner_size();
  const float W = float(std::max(Wp, 1u)), H = float(std::max(Hp, 1u));
  const std::size_t NAV = std::size_t(HoverPart::Navigator);

  // The navigator's fade follows its existence.
  const std::optional<NavigatorRect> nav = navigator_rect();
  const float target = nav ? 1.0f : 0.0f;
  if (target != chrome.target(NAV)) chrome.set_target(NAV, target, clock.now());

  // Page quads.
  std::vector<PageQuad> quads;
  if (webtoon) {
    const std::vector<StripSlot> slots = strip_layout();
    std::vector<std::uint64_t> keys;
    for (const StripSlot& slot : slots) {
      keys.push_back(slot.page);
      auto hit = page_loads.use(slot.page);
      if (!hit || !*hit) continue;
      const DecodedImage& img = **hit;
      if (img.width == 0 || img.height == 0) continue;
      if (renderer && !renderer->has_upload(slot.page))
        renderer->upload_image(slot.page, img.pixels, img.width, img.height);
      PageQuad q = page_quad(float(img.width), float(img.height), W, H, 0, slot.width / float(img.width),
                             slot.x + slot.width / 2 - W / 2, slot.y + slot.height / 2 - H / 2);
      q.key = slot.page;
      quads.push_back(q);
    }
    if (renderer) renderer->retain_images(keys);
  } else if (image_size) {
    PageQuad q = page_quad(image_size->first, image_size->second, W, H, std::uint32_t(view.rotation()),
                           display_scale(), view.pan().first, view.pan().second);
    q.key = 0;
    quads.push_back(q);
    if (chrome.alpha(NAV) > 0.001f && nav) {
      const RectF& t = nav->thumb;
      const bool odd = view.rotation() % 2 != 0;
      const float side = odd ? image_size->second : image_size->first;
      PageQuad o = page_quad(image_size->first, image_size->second, W, H, std::uint32_t(view.rotation()),
                             (t.x1 - t.x0) / std::max(side, 1.0f), (t.x0 + t.x1) / 2 - W / 2, (t.y0 + t.y1) / 2 - H / 2);
      o.key = 0;
      o.center[2] = chrome.alpha(NAV);
      o.center[3] = BACKGROUND_LINEAR;
      quads.push_back(o);
    }
  }
  if (quads.size() > QUAD_SLOTS) quads.resize(QUAD_SLOTS);

  // Control instances.
  std::vector<Btn> btns;
  const float cx = float(cursor_pos.first), cy = float(cursor_pos.second);
  for (const ControlRecord& r : control_list()) {
    const float fade = chrome.alpha(std::min<std::size_t>(r.part, HOVER_PARTS - 1));
    if (fade <= 0.001f) continue;
    const bool inside = fade > 0.4f && r.rect.x0 <= cx && cx <= r.rect.x1 && r.rect.y0 <= cy && cy <= r.rect.y1;
    const bool hover = (inside && r.interactive) || (r.kind == UiKind::Scrollbar && slider_drag);
    bool pressed = inside && r.action != 255 && pressed_control && pressed_control->action == r.action;
    if (pressed && r.action == 0) pressed = pressed_control->argument == r.argument;
    if (pressed && r.action == 10) pressed = pressed_control->value == r.value;
    Btn b;
    b.rect = {clip_x(r.rect.x0, W), clip_y(r.rect.y0, H), clip_x(r.rect.x1, W), clip_y(r.rect.y1, H)};
    b.p = {r.rect.x1 - r.rect.x0, r.rect.y1 - r.rect.y0, fade, pressed ? 2.0f : hover ? 1.0f : 0.0f};
    b.kind = static_cast<std::uint32_t>(r.kind);
    b.glyph = r.radius;
    b.line_hw = r.line;
    b.param = r.param;
    btns.push_back(b);
    if (btns.size() == BTN_SLOTS) break;
  }

  // Overlay panels, rasterised again only when they changed.
  const Instant now = clock.now();
  update_overlay_layers(now);

  // Layer placements.
  const LayerPlacement icon = icon_placement(), caption_layer = caption_placement();
  const std::vector<TextPlacement> texts = overlay_placements(now);

  // Drawing, with the renderer or without it.
  if (!renderer) {
    fallback_paint();
    if (first_picture_painted() && fallback_paint_key.state == PaintState::WithImage) note_page_painted();
    (void)advance_first_frame(now);
    return;
  }
  if (!renderer->is_configured()) return;
  if (hold_fallback(quads)) return;
  // A large page goes up a slice a frame, the earlier picture of it shown
  // meanwhile; input is handled between the frames. Each slice is aimed at
  // this frame's view of the page: after a turn the last frame drew another.
  (void)renderer->page_in_view_up(quads);
  if (renderer->continue_upload()) request_redraw();
  // Asked only until the page is seen: this frame shows all of it in view.
  const bool all_up = page_on_screen && painted_page != page_on_screen && !webtoon && !quads.empty() &&
                      renderer->page_in_view_up(quads);
  auto drawn = renderer->draw_frame(quads, btns, icon, caption_layer, texts);
  if (drawn) {
    // Only a frame with the page's view whole ends the toolkit's part.
    if (!renderer_drew_page && !quads.empty() && (page_on_screen || growing_shown) && renderer->page_in_view_up(quads))
      renderer_drew_page = true;
    if (renderer->mips_wanted()) request_redraw();
    (void)advance_first_frame(now, page_on_screen && !quads.empty());
    if (all_up) note_page_painted();
    // The page just shown goes to the screen first; the neighbours after.
    if (preload_due) {
      preload_due = false;
      preload_neighbours();
    }
    return;
  }
  const log::Logger app = log::get("Quillmere::app");
  switch (drawn.error()) {
    case FrameError::Outdated:
    case FrameError::Lost:
      renderer->reconfigure();
      request_redraw();
      break;
    case FrameError::OutOfMemory:
      app.error("GPU 메모리 부족으로 렌더링 불가");
      break;
    default:
      app.warn("프레임 렌더링 실패", {{"error", frame_error_name(drawn.error())}});
      break;
  }
}

void App::fallback_paint() {
  if (!window) return;
  auto [Wp, Hp] = window->inner_size();
  const float W = float(std::max(Wp, 1u)), H = float(std::max(Hp, 1u));
  const DecodedImage* shown = image && *image ? image->get() : nullptr;
  std::optional<GrowingImage::Reader> growing_rows;
  const std::optional<FallbackCopy> growing = shown ? std::nullopt : growing_fallback_copy(growing_rows, W, H);
  // Its decode is over and its rows may no longer be read: what was painted
  // of them stays until the result comes (the decoded page, or a failure,
  // which clears it).
  if (!shown && !growing && fallback_page_shown && growing_page && growing_page->ended()) return;
  FallbackPaintKey key;
  key.state = shown || growing ? PaintState::WithImage : PaintState::WithoutImage;
  key.image = shown;
  key.width = W;
  key.height = H;
  key.pan_x = view.pan().first;
  key.pan_y = view.pan().second;
  key.scale = shown || growing ? display_scale() : 0;
  key.rotation = view.rotation();
  const FallbackPaintKey& old = fallback_paint_key;
  if (old.state != PaintState::Nothing && old.state == key.state && bit_equal(old.width, W) &&
      bit_equal(old.height, H) && (key.state != PaintState::WithImage || old.image == key.image) &&
      bit_equal(old.pan_x, key.pan_x) && bit_equal(old.pan_y, key.pan_y) && bit_equal(old.scale, key.scale) &&
      old.rotation == key.rotation)
    return;
  fallback_paint_key = key;
  std::optional<FallbackCopy> copy = growing;
  // The image on screen is a composed spread when one is shown; its size
  // is image_size, and the plain page is drawn only when they agree.
  if (shown && !pixels_released(*shown) && image_size && !webtoon && view.rotation() == 0 &&
      float(shown->width) == image_size->first &&
      float(shown->height) == image_size->second) {
    const float k = display_scale();
    const double w = std::max<double>(std::round(image_size->first * k), 1);
    const double h = std::max<double>(std::round(image_size->second * k), 1);
    // At original size the paint reads only the rows in view, however large the page.
    if (w * h <= double(W) * H * 4 || (w == shown->width && h == shown->height)) {
      copy = FallbackCopy{shown->pixels, shown->width, shown->height,
                          saturate_i32(W / 2 + view.pan().first - w / 2),
                          saturate_i32(H / 2 + view.pan().second - h / 2),
                          static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
  }
  // Beside the renderer it paints only a page: grey would cover its frame.
  if (renderer && !copy) {
    fallback_paint_key = {};
    fallback_page_shown = false;
    return;
  }
  if (!window->paint_fallback(copy)) fallback_paint_key = {};
  else fallback_page_shown = copy.has_value();
}

}  // namespace quillmere
