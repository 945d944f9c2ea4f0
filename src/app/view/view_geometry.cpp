/*
 * Works out how large a picture appears in its frame and how far it may be moved. The fit mode,
 * zoom, quarter turns and pan are the shared state; scale() turns the first three and the frame
 * into one factor, which the pan limits are derived from. Pan is the offset of the picture's
 * centre from the frame's centre, in frame units, so a positive vertical pan shows the upper part.
 */
#include "app/view_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"

namespace quillmere {

std::pair<float, float> ViewGeometry::displayed_size(const ViewFrame& frame, float scale) const {
  if (!frame.picture) return {0, 0};
  const bool odd = rotation_ % 2 != 0;
  const float w = odd ? frame.picture->second : frame.picture->first;
  const float h = odd ? frame.picture->first : frame.picture->second;
  return {w * scale, h * scale};
}

float ViewGeometry::original_scale(const ViewFrame& frame) {
  // A picture decoded 1000 wide from a natural width of 2000 gives 2 at a scale factor of 1. Both
  // widths are unrotated, so turning the picture changes nothing here.
  if (frame.picture && frame.natural_width && frame.picture->first > 0)
    return frame.scale_factor * *frame.natural_width / frame.picture->first;
  return 1.0f / (frame.decoded_scale > 0 ? frame.decoded_scale : 1.0f);
}

float ViewGeometry::scale(const ViewFrame& frame) const {
  if (!frame.picture) return 1.0f;
  auto [dw, dh] = displayed_size(frame, 1.0f);
  const float W = frame.width, H = frame.height;
  const bool sides = dw > 0 && dh > 0;
  switch (fit_mode_) {
    case FitMode::Window: {
      const float fit = sides ? std::min(W / dw, H / dh) : 1.0f;
      // A 500x500 picture in a 1000x1000 frame fits at 2; without this exception the original
      // scale, say 1, would cap it.
      if (frame.two_pages || frame.upscale) return fit;
      return std::min(fit, original_scale(frame));
    }
    case FitMode::Original: return original_scale(frame);
    case FitMode::Width: return sides ? W / dw : 1.0f;
    case FitMode::Height: return sides ? H / dh : 1.0f;
    case FitMode::Custom: return zoom_;
  }
  return 1.0f;
}

std::pair<float, float> ViewGeometry::pan_room(const ViewFrame& frame) const {
  if (!frame.picture || !frame.window) return {0, 0};
  auto [dw, dh] = displayed_size(frame, scale(frame));
  // Half the overflow on each axis: 1200 shown in 1000 leaves 100 either way. A picture that fits
  // gets 0, which makes clamp() centre it.
  return {std::max((dw - frame.width) / 2, 0.0f), std::max((dh - frame.height) / 2, 0.0f)};
}

void ViewGeometry::clamp(const ViewFrame& frame) {
  if (!frame.picture) return;
  auto [rx, ry] = pan_room(frame);
  pan_.first = std::clamp(pan_.first, -rx, rx);
  pan_.second = std::clamp(pan_.second, -ry, ry);
}

void ViewGeometry::start(const ViewFrame& frame, FitMode start_fit, float width, float height, bool spread) {
  fit_mode_ = start_fit;
  zoom_ = 1.0f;
  rotation_ = 0;
  pan_ = {0, 0};
  if (start_fit == FitMode::Window && height >= 3 * width) {
    fit_mode_ = FitMode::Width;
    log::get("Quillmere::app").debug("세로로 긴 이미지 — 너비 맞춤으로 엽니다", {{"w", width}, {"h", height}});
  }
  if (spread) fit_mode_ = FitMode::Window;
  // Starts at the top edge. This must follow the choice of fit mode, since the room depends on the
  // scale.
  pan_.second = pan_room(frame).second;
}

void ViewGeometry::set_fit_mode(FitMode mode) {
  fit_mode_ = mode;
  pan_ = {0, 0};
}

bool ViewGeometry::zoom_to(const ViewFrame& frame, float scale_wanted, std::pair<float, float> at) {
  if (!frame.picture || !frame.window) return false;
  const float old = scale(frame);
  const float z = std::clamp(scale_wanted, MIN_ZOOM, MAX_ZOOM);
  if (old > 0) {
    const float cx = at.first - frame.width * 0.5f, cy = at.second - frame.height * 0.5f;
    // Keeps the picture point under the anchor in place: with cx 100, pan 0 and a zoom from 1 to
    // 2, pan becomes -100. The clamp below may still shift it at an edge.
    pan_.first = cx - (cx - pan_.first) * z / old;
    pan_.second = cy - (cy - pan_.second) * z / old;
  }
  zoom_ = z;
  fit_mode_ = FitMode::Custom;
  clamp(frame);
  return true;
}

bool ViewGeometry::pan_by(const ViewFrame& frame, float dx, float dy) {
  if (!frame.picture) return false;
  const auto before = pan_;
  pan_.first += dx;
  pan_.second += dy;
  clamp(frame);
  // Compared after clamping, so a push against an edge reports false.
  return std::fabs(pan_.first - before.first) > 0.01f || std::fabs(pan_.second - before.second) > 0.01f;
}

void ViewGeometry::centre_on(const ViewFrame& frame, float fx, float fy) {
  auto [dw, dh] = displayed_size(frame, scale(frame));
  // Fractions run from 0 to 1 across the picture as displayed; 0.5 gives no pan.
  pan_ = {(0.5f - fx) * dw, (0.5f - fy) * dh};
  clamp(frame);
}

void ViewGeometry::scroll_to(const ViewFrame& frame, bool vertical, float f) {
  const auto room = pan_room(frame);
  // f 0 gives +room, the top, and f 1 gives -room, the bottom.
  if (vertical)
    pan_.second = room.second - 2 * f * room.second;
  else
    pan_.first = room.first - 2 * f * room.first;
  clamp(frame);
}

void ViewGeometry::rotate() {
  rotation_ = (rotation_ + 1) % 4;
  pan_ = {0, 0};
}

void ViewGeometry::restore(const Kept& kept, float grew) {
  fit_mode_ = kept.fit_mode;
  pan_ = kept.pan;
  rotation_ = kept.rotation;
  // If the picture grew twofold, a kept zoom of 1 becomes 0.5, so its size on screen and the pan
  // still match.
  zoom_ = grew > 0 ? kept.zoom / grew : kept.zoom;
}

}  // namespace quillmere
