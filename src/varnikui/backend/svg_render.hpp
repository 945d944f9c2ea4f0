// Drawing parsed SVG images with QPainter: their shapes as cached painter
// paths, the viewBox stretched onto the destination on each axis.
#pragma once

#include <QPainterPath>
#include <QPen>

#include <cstdint>
#include <memory>

class QPainter;

namespace varnikui {

struct ImageEntry;
struct ImageFields;
struct SvgShape;
struct UiSvgImage;

// The paths of one image's shapes, in shape order; an empty path is a shape
// with nothing to draw.
struct SvgGeometrySet {
    const ImageEntry* image;
    uint32_t generation;
    std::unique_ptr<QPainterPath[]> paths;
    uint32_t count;
    uint32_t stamp;
};

struct SvgRenderCache {
    SvgGeometrySet geometries[64]{};
    QPen stroke_styles[3][3];
    bool stroke_style_made[3][3]{};
};

// A UI_ITEM_IMAGE whose entry holds an SVG: one image or, repeating, its
// tiles over the painting area. use_counter is the renderer's LRU clock.
void draw_svg_item(SvgRenderCache* cache, uint32_t* use_counter, QPainter& painter, const ImageFields& item);
// One image into rect under the painter's current transform.
void draw_svg_image(SvgRenderCache* cache, uint32_t* use_counter, QPainter& painter, const ImageEntry* entry,
                    const QRectF& rect, uint32_t current_color);
QPainterPath build_svg_path_geometry(const UiSvgImage* image, const SvgShape& shape);
// A pen of width 1 with the shape's caps and joins; other values give butt
// and miter.
const QPen& get_svg_stroke_style(SvgRenderCache* cache, uint8_t cap, uint8_t join);

}  // namespace varnikui
