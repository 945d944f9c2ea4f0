// The caption (window title and the own title bar's text layer) and the
// title-bar icon.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "base/utf8.hpp"
#include "platform/appearance.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

// A window-pixel rectangle in clip space, top first.
std::array<float, 4> clip_rect(double x0, double y0, double x1, double y1, double W, double H) {
  return {float(x0 / W * 2 - 1), float(1 - y0 / H * 2), float(x1 / W * 2 - 1), float(1 - y1 / H * 2)};
}

std::string book_name(const std::filesystem::path& location) {
  std::filesystem::path p = location;
  // "/books/Comics/" names Comics, as "/books/Comics" does.
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  const std::string last = p.has_relative_path() ? p.filename().native() : std::string();
  return lossy_utf8(last.empty() ? location.native() : last);
}

}  // namespace

std::string App::caption_text() const {
  const std::string app(tr("app.name"));
  // A book being read for long: the window says so, whatever stands in it.
  if (book_opening.slow(clock.now())) return std::string(tr("caption.loading")) + " - " + app;
  if (!book) return unopened_book ? *unopened_book + " \u2014 " + std::string(tr("caption.cantOpen")) + " - " + app : app;
  const std::uint64_t count = book->page_count();
  const std::string name = current < count ? book->entries[current] : std::string();
  // A failed page says so even while an earlier picture of it stays on
  // screen; one still decoding past its time-out reads as loading below.
  if (failed_page == current && (page_on_screen != current || !page_loads.loading(current)))
    return format_caption(name, tr("caption.cantOpen"), current + 1, count);
  if (is_loading_slow(clock.now())) return format_caption(name, tr("caption.loading"), current + 1, count);
  if (count == 0 || (!image_size && !webtoon)) return app;
  const std::vector<std::uint64_t> pages = visible_pages();
  const std::string position = pages.size() == 2 ? std::to_string(pages[0] + 1) + "-" + std::to_string(pages[1] + 1)
                                                 : std::to_string(current + 1);
  const std::string tail = " [" + position + "/" + std::to_string(count) + "] - " + app;
  const std::string bname = book_name(book->location);
  return bname.empty() ? name + tail : bname + " > " + name + tail;
}

void App::set_caption(const std::string& text) {
  if (text == caption) return;
  caption = text;
  if (window) window->set_title(text);
  if (ui_font && renderer) {
    const double s = window ? window->scale_factor() : (ui_scale > 0 ? ui_scale : 1.0);
    caption_size = layout_caption(*ui_font, *renderer, text, float(s));
  }
}

void App::on_scale_factor_changed(double scale) {
  if (!ui_font || !renderer) return;
  ui_scale = float(scale);
  caption_size = layout_caption(*ui_font, *renderer, caption, ui_scale);
  const auto side = static_cast<std::uint32_t>(std::max(std::round(16 * double(ui_scale)), 1.0));
  std::optional<RgbaBitmap> icon = exe_icon_rgba(side);
  if (!icon || icon->width == 0 || icon->height == 0) {
    // The title bar draws its fallback glyph; the old layer is never shown.
    icon_size = {0, 0};
    return;
  }
  premultiply_linear(*icon);
  crop_bitmap(*icon, renderer->max_tile());
  renderer->set_icon_layer(RgbaView{icon->pixels, icon->width, icon->height});
  icon_size = {icon->width, icon->height};
}

LayerPlacement App::icon_placement() const {
  LayerPlacement p;
  const float fade = chrome.alpha(std::size_t(HoverPart::TitleBar));
  if (!window || icon_size.first == 0 || !(fade > 0.001f)) return p;
  auto [W, H] = window->inner_size();
  const double s = window->scale_factor();
  const double left = std::round((4 * s + 32 * s - icon_size.first) / 2);
  const double top = std::round((32 * s - icon_size.second) / 2);
  p.visible = true;
  p.rect = clip_rect(left, top, left + icon_size.first, top + icon_size.second, std::max(W, 1u), std::max(H, 1u));
  p.fade = fade;
  p.u_max = 1;
  return p;
}

LayerPlacement App::caption_placement() const {
  LayerPlacement p;
  const float fade = chrome.alpha(std::size_t(HoverPart::TitleBar));
  if (!window || caption_size.first == 0 || !(fade > 0.001f)) return p;
  auto [W, H] = window->inner_size();
  const double s = window->scale_factor();
  const double left = std::round(34 * s);
  // The caption ends 6 px before the settings button.
  const double room = double(std::max(W, 1u)) - 190 * s - left;
  if (!(room > 1)) return p;
  const double cw = caption_size.first, ch = caption_size.second;
  double shown = cw;
  p.u_max = 1;
  if (room < cw) {
    shown = std::floor(room);
    p.u_max = float(shown / cw);
  }
  const double top = std::round((32 * s - ch) / 2);
  p.visible = true;
  p.rect = clip_rect(left, top, left + shown, top + ch, std::max(W, 1u), std::max(H, 1u));
  p.fade = fade;
  return p;
}

}  // namespace quillmere
