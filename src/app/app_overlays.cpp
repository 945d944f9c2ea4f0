// The caption, the title-bar icon, the toast and the overlay panels.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "base/utf8.hpp"
#include "platform/appearance.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

// Turns the viewer's state into caption text and overlay panels, draws them into bitmaps and hands
// those to the GPU renderer as layers. Drawing and placing are separate: set_caption,
// on_scale_factor_changed and update_overlay_layers make textures and record their sizes, and the
// placement methods turn those sizes into rectangles and fades. overlay_items decides what is
// shown, with the info panel ahead of a page error and the error ahead of a toast. Layer sizes and
// overlay items are matched by index, so both keep the same order.
constexpr double TOAST_FADE_SECONDS = 0.3;

float rnd(float v) { return std::round(v); }

std::string app_name() { return std::string(tr("app.name")); }

// u_max is the share of the texture's width to show; 1 shows it whole.
LayerPlacement placed(float x0, float y0, float x1, float y1, float W, float H, float fade, float u_max) {
  LayerPlacement p;
  p.visible = true;
  p.rect = {clip_x(x0, W), clip_y(y0, H), clip_x(x1, W), clip_y(y1, H)};
  p.fade = fade;
  p.u_max = u_max;
  return p;
}

// The sRGB transfer curve and, below it, its inverse, on values from 0 to 1. Both have a straight
// piece near black.
double to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double to_srgb(double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

}  // namespace

// The position is printed as given, so callers pass the page index plus one.
std::string format_caption(const std::string& name, const std::string& state, std::uint64_t position,
                           std::uint64_t count) {
  return name + " \u2014 " + state + " [" + std::to_string(position) + "/" + std::to_string(count) + "] - " +
         app_name();
}

RgbaBitmap crop_width(RgbaBitmap bitmap, std::uint32_t max_width) {
  // A limit of 0 means no limit.
  if (max_width == 0 || bitmap.width <= max_width) return bitmap;
  RgbaBitmap out;
  out.width = max_width;
  out.height = bitmap.height;
  out.pixels.resize(std::size_t(max_width) * bitmap.height * 4);
  // Rows are copied one at a time because their lengths differ. Cutting 5000 pixels to 4096, row 1
  // starts at byte 20000 in the source and at byte 16384 in the copy.
  for (std::uint32_t y = 0; y < bitmap.height; ++y)
    std::copy_n(&bitmap.pixels[std::size_t(y) * bitmap.width * 4], std::size_t(max_width) * 4,
                &out.pixels[std::size_t(y) * max_width * 4]);
  return out;
}

// Multiplies colour by alpha in linear light and stores it as sRGB again. White at alpha 128
// becomes 188, where a plain product of the stored bytes would give 128. Alpha stays as it is, so
// a second run over the same bitmap would darken it again.
void premultiply_linear(RgbaBitmap& icon) {
  for (std::size_t i = 0; i + 3 < icon.pixels.size(); i += 4) {
    const std::uint8_t a = icon.pixels[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      const double l = to_linear(icon.pixels[i + c] / 255.0) * (a / 255.0);
      icon.pixels[i + c] = static_cast<std::uint8_t>(std::clamp(std::round(to_srgb(l) * 255), 0.0, 255.0));
    }
  }
}

// Draws the caption, makes it the renderer's caption layer and returns its size after cropping,
// which caption_placement needs. Subpixel text is tried first; if the renderer or font lacks it,
// or rendering gives nothing, ordinary text is used. The last argument of set_caption_layer tells
// which kind was made.
std::pair<std::uint32_t, std::uint32_t> layout_caption(const UiFont& font, Renderer& renderer, const std::string& text,
                                                       float scale) {
  const float px = 13 * scale;
  const std::uint32_t max = renderer.max_tile();
  if (renderer.has_caption_lcd() && font.dwrite) {
    if (auto cov = font.render_coverage(text, px, COVERAGE_MODE_LCD)) {
      RgbaBitmap buf;
      buf.width = cov->width;
      buf.height = cov->height;
      buf.pixels.assign(std::size_t(cov->width) * cov->height * 4, 0);
      for (std::size_t i = 0; i < std::size_t(cov->width) * cov->height; ++i) {
        const std::uint8_t r = cov->pixels[i * 3], g = cov->pixels[i * 3 + 1], b = cov->pixels[i * 3 + 2];
        buf.pixels[i * 4] = r;
        buf.pixels[i * 4 + 1] = g;
        buf.pixels[i * 4 + 2] = b;
        // Coverage has three bytes a pixel and no alpha, so the strongest channel stands in for
        // it.
        buf.pixels[i * 4 + 3] = std::max({r, g, b});
      }
      // A very long name is cut at the right, as the title bar shows it.
      buf = crop_width(std::move(buf), max);
      renderer.set_caption_layer(
          renderer.create_textured_layer("caption-lcd", buf.pixels, buf.width, buf.height, LayerFormat::Linear), true);
      return {buf.width, buf.height};
    }
  }
  RgbaBitmap bmp = crop_width(font.render_text(text, px), max);
  renderer.set_caption_layer(
      renderer.create_textured_layer("caption", bmp.pixels, bmp.width, bmp.height, LayerFormat::Srgb), false);
  return {bmp.width, bmp.height};
}

// Paints one panel back to front in premultiplied RGBA: a dark rounded backdrop, the optional
// error symbol, then the text lines. Lengths are in units multiplied by the scale s.
RgbaBitmap rasterise_panel(const UiFont& font, const OverlayItem& item, float s) {
  const float pad = 9 * s;
  const float symbol = item.error_symbol ? 40 * s : 0, symbol_gap = item.error_symbol ? 12 * s : 0,
              line_gap = item.error_symbol ? 10 * s : 0;
  std::vector<RgbaBitmap> lines;
  std::vector<float> heights;
  float widest = 0, sum = 0;
  for (const OverlayLine& l : item.lines) {
    lines.push_back(font.render_text(l.text, l.size * s));
    heights.push_back(rnd(l.size * s * 1.55f));
    widest = std::max(widest, float(lines.back().width));
    sum += heights.back();
  }
  const std::size_t n = lines.size();
  const auto Wp = static_cast<std::uint32_t>(std::max(1.0f, std::ceil(std::max(symbol, widest) + 2 * pad)));
  // At scale 1, an error panel with lines of size 18 and 12 has rows of 28 and 19, so its height
  // is 40 + 12 + 10 + 47 + 18 = 127. The text loop below must step by the same gaps and row
  // heights, or the last line leaves the panel.
  const auto Hp = static_cast<std::uint32_t>(
      std::max(1.0f, std::ceil(symbol + symbol_gap + float(n > 0 ? n - 1 : 0) * line_gap + sum + 2 * pad)));
  RgbaBitmap out;
  out.width = Wp;
  out.height = Hp;
  out.pixels.assign(std::size_t(Wp) * Hp * 4, 0);
  const float r = std::min({6 * s, Wp / 2.0f, Hp / 2.0f});
  for (std::uint32_t y = 0; y < Hp; ++y)
    for (std::uint32_t x = 0; x < Wp; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      // The distance to the nearest point of the rectangle inset by r. It is zero away from the
      // corners, and the half-pixel offset below smooths the edge.
      const float dx = px - std::clamp(px, r, Wp - r), dy = py - std::clamp(py, r, Hp - r);
      const float cov = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      // Only alpha is written, so the backdrop is black; full coverage gives 224.
      out.pixels[(std::size_t(y) * Wp + x) * 4 + 3] =
          static_cast<std::uint8_t>(std::clamp(rnd(cov * 0.88f * 255), 0.0f, 255.0f));
    }
  if (item.error_symbol) {
    const float cx = (Wp - symbol) / 2 + symbol / 2, cy = pad + symbol / 2;
    const float half = symbol / 2, w = std::max(0.075f * symbol, 1.5f), b = half - w, corner = 0.14f * symbol;
    const float L = 0.72f * (half - w);
    for (std::uint32_t y = 0; y < Hp; ++y)
      for (std::uint32_t x = 0; x < Wp; ++x) {
        const float qx = x + 0.5f - cx, qy = y + 0.5f - cy;
        // Pixels well outside the symbol are skipped before the costlier distance work.
        if (std::fabs(qx) > symbol || std::fabs(qy) > symbol) continue;
        const float ax = std::fabs(qx) - b + corner, ay = std::fabs(qy) - b + corner;
        // Signed distance to a rounded square, negative inside. The outline is where its absolute
        // value is below half the stroke width.
        const float d = std::min(std::max(ax, ay), 0.0f) +
                        std::sqrt(std::pow(std::max(ax, 0.0f), 2.0f) + std::pow(std::max(ay, 0.0f), 2.0f)) - corner;
        const float outline = w / 2 - std::fabs(d);
        // Projects the pixel on the diagonal from (-L, -L) to (L, L) and clamps to its ends. The
        // centre gives t = 0.5 and nearest = 0. As y grows downwards, the slash falls from top
        // left to bottom right.
        const float t = L > 0 ? std::clamp(((qx + L) + (qy + L)) * 2 * L / (8 * L * L), 0.0f, 1.0f) : 0.0f;
        const float nearest = t * 2 * L - L;
        const float slash = w / 2 - std::hypot(qx - nearest, qy - nearest);
        const float cov = std::clamp(std::max(outline, slash) + 0.5f, 0.0f, 1.0f);
        if (cov <= 0) continue;
        const int a = static_cast<int>(rnd(cov * 255));
        std::uint8_t* p = &out.pixels[(std::size_t(y) * Wp + x) * 4];
        // White over a premultiplied pixel: the same sum serves colour and alpha. Backdrop alpha
        // 224 under a = 128 becomes 111 + 128 = 239.
        for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(std::min(p[k] * (255 - a) / 255 + a, 255));
      }
  }
  float y = pad + symbol + symbol_gap;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) y += line_gap;
    const RgbaBitmap& bm = lines[i];
    const float x = item.centred ? (Wp - float(bm.width)) / 2 : pad;
    // The text bitmap is centred in its row. A bitmap taller than the row starts above it, which
    // is why target pixels are checked against the panel below.
    const int ox = int(rnd(x)), oy = int(rnd((heights[i] - float(bm.height)) / 2 + y));
    for (std::uint32_t by = 0; by < bm.height; ++by)
      for (std::uint32_t bx = 0; bx < bm.width; ++bx) {
        const int tx = ox + int(bx), ty = oy + int(by);
        if (tx < 0 || ty < 0 || tx >= int(Wp) || ty >= int(Hp)) continue;
        const std::uint8_t* src = &bm.pixels[(std::size_t(by) * bm.width + bx) * 4];
        const int A = src[3];
        if (A == 0) continue;
        std::uint8_t* dst = &out.pixels[(std::size_t(ty) * Wp + tx) * 4];
        // The source colour is added without multiplying by A, so text bitmaps must come
        // premultiplied.
        for (int k = 0; k < 4; ++k) dst[k] = static_cast<std::uint8_t>(std::min(dst[k] * (255 - A) / 255 + src[k], 255));
      }
    y += heights[i];
  }
  return out;
}

// The first state that fits wins: a failed page, slow loading, a shown page or strip, then the
// bare program name. A failure counts only while that page is not on screen.
std::string App::caption_text() const {
  const std::uint64_t count = book ? book->page_count() : 0;
  const std::string name = book && current < count ? book->entries[current] : std::string();
  if (book && failed_page == current && page_on_screen != current)
    return format_caption(name, std::string(tr("caption.cantOpen")), current + 1, count);
  if (book && is_loading_slow()) return format_caption(name, std::string(tr("caption.loading")), current + 1, count);
  if (book && count > 0 && (image_size || webtoon)) {
    std::string book_name = lossy_utf8(book->location.filename().native());
    // A path that ends in a separator has an empty filename, so the whole path is shown instead.
    if (book_name.empty()) book_name = lossy_utf8(book->location.native());
    const std::vector<std::uint64_t> pages = visible_pages();
    // Two visible pages show as a range: indexes 3 and 4 give "4-5".
    const std::string position = pages.size() == 2
                                     ? std::to_string(pages[0] + 1) + "-" + std::to_string(pages[1] + 1)
                                     : std::to_string(current + 1);
    std::string text = name + " [" + position + "/" + std::to_string(count) + "] - " + app_name();
    return book_name.empty() ? text : book_name + " > " + text;
  }
  return app_name();
}

void App::set_caption(const std::string& text) {
  // Unchanged text returns before any drawing, so repeated calls cost no new texture. That is also
  // why a scale change lays the caption out by itself instead of calling this.
  if (text == caption) return;
  // Kept even without a font or GPU, so that on_scale_factor_changed can draw it later.
  caption = text;
  if (window) window->set_title(text);
  if (ui_font && renderer && window)
    if (Renderer* gpu = renderer->gpu())
      caption_size = layout_caption(*ui_font, *gpu, text, static_cast<float>(window->scale_factor()));
}

// The scale is read from the window, not from the argument. Caption and icon are redrawn because
// their bitmaps are made for one pixel size.
void App::on_scale_factor_changed(double) {
  if (!ui_font || !renderer || !window) return;
  Renderer* gpu = renderer->gpu();
  const float s = static_cast<float>(window->scale_factor());
  ui_scale = s;
  if (!gpu) return;
  caption_size = layout_caption(*ui_font, *gpu, caption, s);
  const auto side = static_cast<std::uint32_t>(std::max(1.0f, rnd(16 * s)));
  if (auto icon = exe_icon_rgba(side)) {
    premultiply_linear(*icon);
    gpu->set_icon_layer(gpu->create_textured_layer("icon", icon->pixels, icon->width, icon->height, LayerFormat::Srgb));
    icon_size = {icon->width, icon->height};
  } else {
    // A zero width makes icon_placement return an empty placement.
    icon_size = {0, 0};
  }
}

void App::show_toast(const std::string& text, std::chrono::milliseconds duration, Instant now) {
  // The info panel hides toasts, so one asked for meanwhile is dropped, not queued. Otherwise a
  // new toast replaces the current one.
  if (info_panel_shown) return;
  toast = Toast{now + duration, text};
  request_redraw();
}

// Full strength until the last 0.3 seconds, then a straight fall to zero: 150 ms before the
// deadline gives 0.5.
float App::toast_fade(Instant now) const {
  if (!toast || toast->deadline <= now) return 0;
  const double r = std::chrono::duration<double>(toast->deadline - now).count();
  return static_cast<float>(std::min(r / TOAST_FADE_SECONDS, 1.0));
}

// Uses the same test as the failure caption, so the panel and the title agree.
std::optional<OverlayItem> App::error_overlay() const {
  if (!book || failed_page != current || page_on_screen == current) return std::nullopt;
  OverlayItem item;
  item.lines.push_back({std::string(tr("fail.cantOpenImage")), 18});
  if (current < book->page_count()) item.lines.push_back({book->entries[current], 12});
  item.error_symbol = true;
  return item;
}

std::vector<OverlayItem> App::overlay_items(Instant now) const {
  std::vector<OverlayItem> items;
  const float s = window ? static_cast<float>(window->scale_factor()) : 1.0f;
  const float W = window ? float(std::max(window->inner_size().first, 1u)) : 1.0f;
  if (info_panel_shown) {
    std::vector<std::uint64_t> pages = visible_pages();
    if (pages.empty()) pages.push_back(current);
    // In right-to-left mode the two pages trade places, so that each panel sits over its own page.
    if (pages.size() == 2 && dual_mode == DualMode::DualRtl) std::swap(pages[0], pages[1]);
    const float x0 = 12 * s, y = 44 * s;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      OverlayItem item;
      for (std::string& line : const_cast<App*>(this)->info_lines(pages[i])) item.lines.push_back({std::move(line), 12});
      item.centred = false;
      // The first panel starts 12 units from the left edge, a second one 12 units past the middle.
      item.x = (W / 2) * float(i) + x0;
      item.y = y;
      items.push_back(std::move(item));
    }
    return items;
  }
  if (auto err = error_overlay()) return {*err};
  if (toast && toast_fade(now) > 0) {
    OverlayItem item;
    item.lines.push_back({toast->text, 16});
    items.push_back(std::move(item));
  }
  return items;
}

void App::update_overlay_layers(Instant now) {
  const std::vector<OverlayItem> items = overlay_items(now);
  std::vector<OverlayKey> key;
  // The key holds text and symbol but no position or fade, so a fading toast or a moved panel
  // needs no new bitmap.
  for (const OverlayItem& i : items) key.push_back({i.lines, i.error_symbol});
  if (overlay_cache && *overlay_cache == key) return;
  overlay_cache = key;
  // Cleared before the early returns, so overlay_placements cannot place panels whose layers are
  // gone.
  text_layer_sizes.clear();
  Renderer* gpu = renderer ? renderer->gpu() : nullptr;
  if (items.empty()) {
    if (gpu) gpu->set_text_layers({});
    return;
  }
  if (!ui_font || !window) return;
  const float s = static_cast<float>(window->scale_factor());
  const std::uint32_t max = renderer ? renderer->max_tile() : 0;
  std::vector<RgbaBitmap> panels;
  for (const OverlayItem& i : items) {
    // A panel wider than a texture may be is cut at the right.
    panels.push_back(crop_width(rasterise_panel(*ui_font, i, s), max));
    text_layer_sizes.emplace_back(panels.back().width, panels.back().height);
  }
  if (gpu) {
    std::vector<RgbaView> views;
    for (const RgbaBitmap& p : panels) views.push_back({p.pixels, p.width, p.height});
    gpu->set_text_layers(views);
  }
}

LayerPlacement App::icon_placement() const {
  const float fade = hover_alpha[std::size_t(HoverPart::TitleBar)];
  if (!window || icon_size.first == 0 || fade <= 0.001f) return {};
  auto [Wp, Hp] = window->inner_size();
  const float W = float(std::max(Wp, 1u)), H = float(std::max(Hp, 1u)), s = float(window->scale_factor());
  // Centres the icon in a box 36 units wide and 32 high: a 16-pixel icon at scale 1 lands at 10,
  // 8.
  const float left = rnd((4 * s + 32 * s - icon_size.first) / 2), top = rnd((32 * s - icon_size.second) / 2);
  return placed(left, top, left + icon_size.first, top + icon_size.second, W, H, fade, 1);
}

LayerPlacement App::caption_placement() const {
  const float fade = hover_alpha[std::size_t(HoverPart::TitleBar)];
  if (!window || caption_size.first == 0 || fade <= 0.001f) return {};
  auto [Wp, Hp] = window->inner_size();
  const float W = float(std::max(Wp, 1u)), H = float(std::max(Hp, 1u)), s = float(window->scale_factor());
  const float left = rnd(34 * s);
  // 190 units at the right are kept free of the caption.
  const float room = W - 190 * s - left;
  if (room <= 1) return {};
  float shown = float(caption_size.first), u_max = 1;
  if (room < shown) {
    shown = std::floor(room);
    // The texture is cut, not squeezed. In a 500-pixel window at scale 1 the room is 276, so a
    // 400-pixel caption shows 276 pixels and u_max is 0.69.
    u_max = shown / float(caption_size.first);
  }
  const float top = rnd((32 * s - caption_size.second) / 2);
  return placed(left, top, left + shown, top + caption_size.second, W, H, fade, u_max);
}

std::vector<TextPlacement> App::overlay_placements(Instant now) const {
  std::vector<TextPlacement> out;
  if (!window) return out;
  // The info and error panels are opaque; just the toast fades.
  const float o = info_panel_shown ? 1.0f : error_overlay() ? 1.0f : toast_fade(now);
  if (o <= 0) return out;
  auto [Wp, Hp] = window->inner_size();
  const float W = float(std::max(Wp, 1u)), H = float(std::max(Hp, 1u));
  const std::vector<OverlayItem> items = overlay_items(now);
  // The sizes date from the last update_overlay_layers while the items are worked out for now, so
  // the counts can differ, for instance once a toast has run out. The smaller count keeps both
  // indexes in range.
  for (std::size_t l = 0; l < std::min(text_layer_sizes.size(), items.size()); ++l) {
    const auto [w, h] = text_layer_sizes[l];
    const float x = items[l].centred ? rnd((W - w) / 2) : items[l].x;
    const float y = items[l].centred ? rnd((H - h) / 2) : items[l].y;
    LayerPlacement p = placed(x, y, x + w, y + h, W, H, o, 1);
    out.push_back({p.rect, p.fade, p.u_max});
  }
  return out;
}

}  // namespace quillmere
