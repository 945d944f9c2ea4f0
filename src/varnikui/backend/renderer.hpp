// The drawing back-end of a view: a persistent premultiplied back buffer at
// device pixels and the code that turns a display list into its pixels.
#pragma once

#include <cstdint>

#include "paint/display_list.hpp"

class QImage;

namespace varnikui {

struct AtomTable;
struct UiRenderer;

// Device pixels; right and bottom exclusive.
struct DirtyRect {
    uint32_t left, top, right, bottom;
};

// Null with "out of memory" when the record or back buffer cannot be made.
// Sizes of 0 or less count as 1.
UiRenderer* renderer_create(int32_t width, int32_t height, float scale);
void renderer_destroy(UiRenderer* renderer);
void renderer_resize(UiRenderer* renderer, int32_t width, int32_t height);
void renderer_set_scale(UiRenderer* renderer, float scale);
int renderer_is_occluded(const UiRenderer* renderer);

// Draws one frame. damage is in CSS px (null: a full frame); bounds holds one
// view-space rectangle per item and is read only with a damage rectangle.
// 1 drawn (or nothing to do), 0 when the back buffer is gone. *presented gets
// the device rectangle to flush, empty when nothing was presented.
int renderer_render(UiRenderer* renderer, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color,
                    const UiRect* damage, const UiRect* bounds, DirtyRect* presented = nullptr);

// The back buffer (null when it could not be allocated).
const QImage* renderer_back_buffer(const UiRenderer* renderer);

}  // namespace varnikui
