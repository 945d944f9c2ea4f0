// Two-page composition's seam for the App: the decoders' compositors, unless a test sets others.

#include "app/spread_composer.hpp"

#include <mutex>

#include "decoder-raster/spread.hpp"

namespace quillmere {

namespace {
std::mutex composers_mutex;
ComposePagesFn pages_fn;  // guarded by composers_mutex
ComposeLoneFn lone_fn;    // guarded by composers_mutex
}  // namespace

void set_spread_composers(ComposePagesFn pages, ComposeLoneFn lone) {
  std::lock_guard lock(composers_mutex);
  pages_fn = std::move(pages);
  lone_fn = std::move(lone);
}

std::optional<DecodedImage> compose_pages(const DecodedImage& left, const DecodedImage& right, float slot_aspect,
                                          float gap) {
  ComposePagesFn fn;
  {
    std::lock_guard lock(composers_mutex);
    fn = pages_fn;
  }
  if (!fn) return compose_spread(left, right, slot_aspect, gap);
  return fn(left, right, slot_aspect, gap);
}

std::optional<DecodedImage> compose_lone_page(const DecodedImage& page, bool left_slot, float slot_aspect, float gap) {
  ComposeLoneFn fn;
  {
    std::lock_guard lock(composers_mutex);
    fn = lone_fn;
  }
  if (!fn) return compose_half_spread(page, left_slot, slot_aspect, gap);
  return fn(page, left_slot, slot_aspect, gap);
}

}  // namespace quillmere
