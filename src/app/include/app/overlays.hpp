#pragma once

// Texts drawn over the page: the overlay panels (info panel, error overlay,
// toast) and the caption's formatting.

#include <cstdint>
#include <string>
#include <vector>

#include "base/rgba.hpp"

namespace quillmere {

class UiFont;
class Renderer;

struct OverlayLine {
  std::string text;
  float size = 12;  // logical pixels
  bool operator==(const OverlayLine&) const = default;
};

struct OverlayItem {
  std::vector<OverlayLine> lines;
  bool centred = true;  // else at (x, y), the panel's top-left corner
  float x = 0, y = 0;
  bool error_symbol = false;
};

// What decides whether panels must be rasterised again: texts, sizes and
// the symbol flag, not the placement.
struct OverlayKey {
  std::vector<OverlayLine> lines;
  bool error_symbol = false;
  bool operator==(const OverlayKey&) const = default;
};

// "name — state [position/count] - Quillmere"
std::string format_caption(const std::string& name, const std::string& state, std::uint64_t position,
                           std::uint64_t count);

// One panel as premultiplied RGBA: a rounded black 0.88 background, the
// error symbol when asked for, and the lines in white.
RgbaBitmap rasterise_panel(const UiFont& font, const OverlayItem& item, float scale);

// The caption layer for a renderer; the bitmap's size.
std::pair<std::uint32_t, std::uint32_t> layout_caption(const UiFont& font, Renderer& renderer, const std::string& text,
                                                       float scale);

// Keeps the left part of a bitmap no wider than max_width.
RgbaBitmap crop_width(RgbaBitmap bitmap, std::uint32_t max_width);

// The icon premultiplied in linear light, as the title bar blends it.
void premultiply_linear(RgbaBitmap& icon);

}  // namespace quillmere
