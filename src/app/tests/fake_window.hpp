#pragma once

// A window and a loop that only record what App asks of them.

#include <functional>

#include "app/app.hpp"

namespace quillmere::testing_support {

// A renderer that takes everything and shows nothing: a double overrides
// only what it watches.
class QuietRenderer : public RendererHost {
 public:
  void set_image(const DecodedImage&) override {}
  void set_single_image(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  void retain_images(std::span<const std::uint64_t>) override {}
  bool software() const override { return false; }
  bool device_lost() const override { return false; }
};

class FakeWindow final : public WindowHost {
 public:
  std::pair<std::uint32_t, std::uint32_t> size{1000, 800};
  double scale = 1;
  bool fullscreen = false;
  bool maximized = false;
  std::pair<std::int32_t, std::int32_t> origin{10, 20};
  std::string title;
  int redraws = 0;
  int redraws_at_once = 0;  // of them, those asked not to wait for the pacing
  int minimized = 0;
  int moves = 0;
  bool move_refused = false;
  double drag = 0;  // the drag distance; 0 moves at the press
  std::vector<ResizeEdge> resizes;
  std::vector<std::uint8_t> cursors;
  std::vector<bool> top_levels;  // every set_always_on_top
  int activations = 0;
  bool exposed = true;         // false: the fallback paints nothing yet
  int fallback_paints = 0;     // paints that reached the screen
  bool painted_page = false;   // the last of them showed a page
  bool gives_target = false;   // a native window, so a renderer is started
  // Sees each page the fallback paints, while its pixels may still be read.
  std::function<void(const FallbackCopy&)> on_page_paint;

  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return size; }
  double scale_factor() const override { return scale; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_maximized() const override { return maximized; }
  void set_title(const std::string& t) override { title = t; }
  void request_redraw() override { ++redraws; }
  void request_redraw_at_once() override {
    ++redraws;
    ++redraws_at_once;
  }
  void set_cursor(std::uint8_t icon) override { cursors.push_back(icon); }
  void start_system_move() override { ++moves; }
  double drag_distance() const override { return drag; }
  bool try_system_move() override {
    ++moves;
    return !move_refused;
  }
  void start_system_resize(ResizeEdge edge) override { resizes.push_back(edge); }
  void set_fullscreen(bool on) override { fullscreen = on; }
  void minimize() override { ++minimized; }
  void set_always_on_top(bool on) override { top_levels.push_back(on); }
  void activate() override { ++activations; }
  std::pair<std::int32_t, std::int32_t> screen_origin() const override { return origin; }
  std::optional<std::uint64_t> native_id() const override { return 1; }
  std::expected<RendererTarget, std::string> renderer_target() const override {
    if (!gives_target) return WindowHost::renderer_target();
    return RendererTarget::xcb(nullptr, 1, size.first, size.second);
  }
  bool paint_fallback(const std::optional<FallbackCopy>& copy) override {
    if (!exposed) return false;
    ++fallback_paints;
    painted_page = copy.has_value();
    if (copy && on_page_paint) on_page_paint(*copy);
    return true;
  }
};

class FakeLoop final : public EventLoop {
 public:
  int exits = 0;
  void exit() override { ++exits; }
};

inline AppInit test_init(Settings s = {}) {
  AppInit init{EventLoopProxy([](std::unique_ptr<AppEvent>) {}), std::move(s)};
  return init;
}

}  // namespace quillmere::testing_support
