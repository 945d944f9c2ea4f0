#pragma once

// What App asks of its main window; the Qt window is one implementation,
// tests use a fake.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "renderer/renderer.hpp"

namespace quillmere {

// An image and the box (window pixels) it is scaled into.
struct FallbackCopy {
  std::span<const std::uint8_t> pixels;  // premultiplied RGBA8, tightly packed
  std::uint32_t image_width = 0, image_height = 0;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

enum class ResizeEdge : std::uint8_t { Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Client area in physical pixels, each side at least 1.
  virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_maximized() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void request_redraw() = 0;
  // A redraw that does not wait out the toolkit's pacing (a new page on
  // screen); fades and sliced uploads keep request_redraw.
  virtual void request_redraw_at_once() { request_redraw(); }
  virtual void set_cursor(std::uint8_t icon) = 0;
  virtual void start_system_move() = 0;
  virtual void start_system_resize(ResizeEdge edge) = 0;
  // Outer top-left corner on the virtual desktop.
  virtual std::pair<std::int32_t, std::int32_t> screen_origin() const = 0;
  virtual std::optional<std::uint64_t> native_id() const = 0;
  // What the renderer draws into, read on the UI thread; an error text when
  // the platform gives no native window to draw into.
  virtual std::expected<RendererTarget, std::string> renderer_target() const {
    return std::unexpected(std::string("the window has no native X11 handle"));
  }
  // Paints without the GPU: a fill of the background grey and, when given, the
  // premultiplied RGBA image scaled to its box over it. False when nothing
  // could be painted (not exposed yet).
  virtual bool paint_fallback(const std::optional<FallbackCopy>& /*copy*/) { return true; }
  // The renderer draws from now on; the fallback paint is let go.
  virtual void end_fallback() {}
  // Maps the window (created hidden).
  virtual void show_window() {}
  // Windowed <-> fullscreen on the window's monitor; minimise.
  virtual void set_fullscreen(bool) {}
  virtual void minimize() {}
  // Above other windows, or back to the normal level.
  virtual void set_always_on_top(bool) {}
  // Asks the window system for the input focus.
  virtual void activate() {}
  // How far (window pixels) the pointer travels with the button held before
  // a press on the title band becomes a move; 0 moves at the press.
  virtual double drag_distance() const { return 0; }
  // False when the window system refused the move.
  virtual bool try_system_move() {
    start_system_move();
    return true;
  }
};

}  // namespace quillmere
