#pragma once

// How the page on screen is scaled, turned and placed in the window outside
// the strip: the fit mode, the custom zoom, the quarter turns and the pan.
// The state is private; it changes only through what the user does to the
// view, so the rules (limits, resets, the point kept under a zoom) live here.

#include <cstdint>
#include <optional>
#include <utility>

namespace quillmere {

enum class FitMode : std::uint8_t { Window = 0, Original = 1, Width = 2, Height = 3, Custom = 4 };

// What the view's rules read of the window and the picture on screen.
struct ViewFrame {
  bool window = false;                             // a window exists (no pan room without one)
  float width = 1, height = 1;                     // its inner size in pixels, each at least 1
  float scale_factor = 1;                          // its scale factor
  std::optional<std::pair<float, float>> picture;  // unturned size of what is shown; none: nothing
  std::optional<float> natural_width;              // a vector page's own width, in CSS pixels
  float decoded_scale = 1;                         // the decode's width over the full picture's
  bool two_pages = false;                          // a two-page view: fit-window always fits
  bool upscale = false;                            // fit-window may enlarge a single page past 100 %
};

class ViewGeometry {
 public:
  static constexpr float MIN_ZOOM = 0.02f;
  static constexpr float MAX_ZOOM = 64.0f;
  // One zoom-in or zoom-out command (keys, buttons, actions).
  static constexpr float ZOOM_STEP = 1.25f;

  // A view saved around a present that would reset it.
  struct Kept {
    FitMode fit_mode = FitMode::Window;
    float zoom = 1.0f;
    std::int32_t rotation = 0;
    std::pair<float, float> pan{0, 0};
  };

  explicit ViewGeometry(FitMode fit = FitMode::Window) : fit_mode_(fit) {}

  FitMode fit_mode() const { return fit_mode_; }
  float zoom() const { return zoom_; }
  // Quarter turns clockwise, 0 to 3.
  std::int32_t rotation() const { return rotation_; }
  // The picture centre's offset from the window centre, in window pixels.
  std::pair<float, float> pan() const { return pan_; }

  // The picture's size on screen at `scale`, its sides swapped when turned odd.
  std::pair<float, float> displayed_size(const ViewFrame& frame, float scale) const;
  // Screen pixels per picture pixel.
  float scale(const ViewFrame& frame) const;
  // The scale that shows the picture at its original size: one pixel of the
  // full picture per screen pixel, a vector page at its own size.
  static float original_scale(const ViewFrame& frame);
  // How far the picture can pan each way from the centre.
  std::pair<float, float> pan_room(const ViewFrame& frame) const;
  void clamp(const ViewFrame& frame);

  // A new picture of (width, height): its start fit, zoom 1, upright,
  // scrolled to its top. A tall one opens fit to width when the start is
  // fit-window; a spread always opens fit to the window.
  void start(const ViewFrame& frame, FitMode start_fit, float width, float height, bool spread);
  void set_fit_mode(FitMode mode);
  // Custom zoom to `scale` (within the limits) keeping the picture point
  // under `at` (window pixels) in place. False without a picture or window.
  bool zoom_to(const ViewFrame& frame, float scale, std::pair<float, float> at);
  // Pans by (dx, dy) within the room; true when it moved.
  bool pan_by(const ViewFrame& frame, float dx, float dy);
  // The picture point at fractions (fx, fy) of its width and height becomes
  // the view centre, as far as the room allows.
  void centre_on(const ViewFrame& frame, float fx, float fy);
  // A scrollbar's thumb at fraction f of its travel: 0 is the top or left edge.
  void scroll_to(const ViewFrame& frame, bool vertical, float f);
  // The pan back at the centre.
  void centre() { pan_ = {0, 0}; }
  // A quarter turn clockwise, centred.
  void rotate();
  // Upright again (the strip shows pages unturned).
  void upright() { rotation_ = 0; }

  Kept keep() const { return {fit_mode_, zoom_, rotation_, pan_}; }
  // Puts a kept view back as it was; when the picture was replaced by a
  // decode `grew` times as large, the zoom shrinks by as much so that the
  // page keeps its size on screen. The caller clamps the pan.
  void restore(const Kept& kept, float grew = 1.0f);

 private:
  FitMode fit_mode_;
  float zoom_ = 1.0f;
  std::int32_t rotation_ = 0;
  std::pair<float, float> pan_{0, 0};
};

}  // namespace quillmere
