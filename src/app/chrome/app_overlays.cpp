// Toasts and the overlay panels: which panels a frame shows, their bitmaps
// (made again only when their texts change) and where they stand.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

// Decides which text panels lie over the picture, draws them to bitmaps and places them.
// overlay_items picks the content, with the info panel ahead of an error and an error ahead of a
// toast. update_overlay_layers rasterizes that content when its key changes and records the bitmap
// sizes in text_layer_sizes. overlay_placements then builds the items again and pairs them with
// those sizes by index, so the update has to run first for the same state.
void App::show_toast(const std::string& text, std::chrono::milliseconds duration, Instant now) {
  // The info panel hides toasts; one arriving meanwhile is dropped.
  if (info_panel_shown) return;
  chrome.show_toast(text, now + duration);
  request_redraw();
}

// Two failures lead here: a book that would not open, when no other is open, and a failed current
// page. The book case comes first because the page case needs a book.
std::optional<OverlayItem> App::error_overlay() const {
  if (!book && unopened_book) {
    OverlayItem item;
    item.lines.push_back({std::string(tr("caption.cantOpen")), 18});
    item.lines.push_back({*unopened_book, 12});
    if (!unopened_reason.empty()) item.lines.push_back({unopened_reason, 12});
    item.placement = OverlayPlacement::Centred;
    item.error_symbol = true;
    return item;
  }
  // While an earlier picture of the failed page is still on screen it stays uncovered;
  // caption_text can report the failure in the title meanwhile.
  if (!book || failed_page != current || page_on_screen == current) return std::nullopt;
  OverlayItem item;
  item.lines.push_back({std::string(tr("fail.cantOpenImage")), 18});
  if (current < book->page_count()) item.lines.push_back({book->entries[current], 12});
  // Why, in the reader's words: the decoders' texts are the table's.
  if (!failed_reason.empty()) item.lines.push_back({failed_reason, 12});
  item.placement = OverlayPlacement::Centred;
  item.error_symbol = true;
  return item;
}

// Not a pure query: with the info panel shown it calls info_lines, which fills a cache and may
// start an EXIF probe.
std::vector<OverlayItem> App::overlay_items(Instant now) {
  std::vector<OverlayItem> items;
  if (info_panel_shown) {
    const double s = window ? window->scale_factor() : 1.0;
    const double W = window ? double(std::max(window->inner_size().first, 1u)) : 1.0;
    const float x0 = float(12 * s), y = float(44 * s);
    const std::vector<std::uint64_t> pages = visible_pages();
    auto panel = [&](std::uint64_t page, float x) {
      OverlayItem item;
      for (std::string& row : info_lines(page)) item.lines.push_back({std::move(row), 12});
      item.placement = OverlayPlacement::At;
      item.x = x;
      item.y = y;
      items.push_back(std::move(item));
    };
    // Reading right to left, the second page stands on the left, so its panel goes first. In a
    // 1200 px window at scale 1 the panels start at x = 12 and x = 612.
    if (pages.size() == 2 && dual_mode == DualMode::DualRtl) {
      panel(pages[1], x0);
      panel(pages[0], float(W / 2 + x0));
    } else if (pages.size() < 2) {
      // With no visible page the panel still describes the current index, so the info view does
      // not come up without a panel.
      panel(pages.empty() ? current : pages[0], x0);
    } else {
      for (std::size_t i = 0; i < pages.size(); ++i) panel(pages[i], float(W / 2 * double(i) + x0));
    }
    return items;
  }
  if (auto error = error_overlay()) {
    items.push_back(std::move(*error));
    return items;
  }
  if (chrome.toast() && chrome.toast_fade(now) > 0) {
    OverlayItem item;
    item.lines.push_back({chrome.toast()->text, 16});
    items.push_back(std::move(item));
  }
  return items;
}

void App::update_overlay_layers(Instant now) {
  const std::vector<OverlayItem> items = overlay_items(now);
  std::vector<OverlayKey> key = overlay_keys(items);
  if (overlay_cache && *overlay_cache == key) return;
  // Without a renderer the key is not kept, so the renderer's first frame
  // gets the panels instead of waiting for their texts to change.
  if (renderer) overlay_cache = std::move(key);
  else overlay_cache.reset();
  // The sizes are cleared ahead of the early returns below, so overlay_placements cannot pair new
  // items with the sizes of old bitmaps.
  text_layer_sizes.clear();
  if (items.empty()) {
    if (renderer) renderer->set_text_layers({});
    return;
  }
  if (!ui_font) return;
  const float s = float(window ? window->scale_factor() : 1.0);
  const std::uint32_t max_side = renderer ? renderer->max_tile() : 16384;
  std::vector<RgbaBitmap> panels;
  panels.reserve(items.size());
  for (const OverlayItem& item : items) {
    panels.push_back(rasterize_panel(*ui_font, item, s, max_side));
    text_layer_sizes.emplace_back(panels.back().width, panels.back().height);
  }
  if (!renderer) return;
  std::vector<RgbaView> views;
  views.reserve(panels.size());
  for (const RgbaBitmap& b : panels) views.push_back(RgbaView{b.pixels, b.width, b.height});
  renderer->set_text_layers(views);
}

std::vector<TextPlacement> App::overlay_placements(Instant now) {
  std::vector<TextPlacement> out;
  float o = 0;
  // The info panel and errors show at full strength; a toast alone fades, and at 0 nothing is
  // placed.
  if (info_panel_shown || error_overlay()) o = 1;
  else o = chrome.toast_fade(now);
  if (!(o > 0) || !window) return out;
  const std::vector<OverlayItem> items = overlay_items(now);
  auto [Wi, Hi] = window->inner_size();
  const double W = std::max(Wi, 1u), H = std::max(Hi, 1u);
  // The items are built anew here and may differ in number from the bitmaps last made; the smaller
  // count keeps both lookups in range.
  const std::size_t n = std::min(text_layer_sizes.size(), items.size());
  for (std::size_t l = 0; l < n; ++l) {
    const double w = text_layer_sizes[l].first, h = text_layer_sizes[l].second;
    double x = items[l].x, y = items[l].y;
    if (items[l].placement == OverlayPlacement::Centred) {
      // Rounding puts the bitmap on whole pixels: a 301 px panel in a 1000 px window starts at
      // 350, not 349.5.
      x = std::round((W - w) / 2);
      y = std::round((H - h) / 2);
    }
    TextPlacement p;
    // Window y grows downwards and clip y upwards, hence the flipped sign: in an 800 x 600 window
    // the point (200, 150) becomes (-0.5, 0.5).
    p.rect = {float(x / W * 2 - 1), float(1 - y / H * 2), float((x + w) / W * 2 - 1), float(1 - (y + h) / H * 2)};
    p.fade = o;
    p.u_max = 1;
    out.push_back(p);
  }
  return out;
}

}  // namespace quillmere
