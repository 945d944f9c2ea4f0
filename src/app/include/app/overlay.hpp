#pragma once

// Texts drawn over the page: the caption, the overlay panels (info panel,
// error overlay, toast) and the info panel's rows. The decisions here are
// pure; App (app_caption.cpp, app_overlays.cpp, app_info.cpp) feeds them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/rgba.hpp"

namespace quillmere {

class RendererHost;
class UiFont;

struct OverlayLine {
  std::string text;
  float size = 0;  // logical pixels
  bool operator==(const OverlayLine&) const = default;
};

enum class OverlayPlacement : std::uint8_t { Centred = 0, At = 1 };

// One panel; x and y (window pixels of its top-left corner) only for At.
struct OverlayItem {
  std::vector<OverlayLine> lines;
  OverlayPlacement placement = OverlayPlacement::Centred;
  float x = 0;
  float y = 0;
  bool error_symbol = false;
};

// What decides a panel's pixels: its lines and its symbol, not where it stands.
struct OverlayKey {
  std::vector<OverlayLine> lines;
  bool error_symbol = false;
  bool operator==(const OverlayKey&) const = default;
};

std::vector<OverlayKey> overlay_keys(std::span<const OverlayItem> items);

// name " — " state " [" position "/" count "] - " and the product name.
std::string format_caption(std::string_view name, std::string_view state, std::uint64_t position, std::uint64_t count);

// "512 B", "1.5 MB": binary units, one decimal, always a point.
std::string human_size(std::uint64_t bytes);
// Digits grouped in threes with ",": 1,234,567.
std::string group_digits(std::uint64_t n);
// The "info.bytes" text with the grouped size.
std::string exact_size(std::uint64_t bytes);

// Keeps the top-left part of a bitmap no wider and no taller than max_side
// (textures larger than the device allows cannot be made).
void crop_bitmap(RgbaBitmap& bitmap, std::uint32_t max_side);

// Straight sRGB RGBA to premultiplied, the multiplication done in linear light.
void premultiply_linear(RgbaBitmap& bitmap);

// One panel from its lines already rendered (premultiplied white text, one
// bitmap per line in order), at scale s, at most max_side on either side.
RgbaBitmap compose_panel(const OverlayItem& item, std::span<const RgbaBitmap> line_bitmaps, float s,
                         std::uint32_t max_side);
// The same, rendering the lines with the UI font.
RgbaBitmap rasterize_panel(const UiFont& font, const OverlayItem& item, float s, std::uint32_t max_side);

// Lays the caption out at 13 px times the scale and makes it the renderer's
// caption layer: per-subpixel coverage when the renderer can blend it, else
// greyscale. Returns the bitmap's size as uploaded.
std::pair<std::uint32_t, std::uint32_t> layout_caption(const UiFont& font, RendererHost& renderer, std::string_view text,
                                                       float scale);

}  // namespace quillmere
