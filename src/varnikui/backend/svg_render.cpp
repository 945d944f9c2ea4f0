#include "backend/svg_render.hpp"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <new>

#include "dom/images.hpp"
#include "dom/svg.hpp"
#include "paint/display_list.hpp"

namespace varnikui {

namespace {

constexpr uint32_t MAX_TILES = 4096;

bool finite_points(const SvgCommand& c, int count) {
    for (int i = 0; i < 2 * count; ++i)
        if (!std::isfinite(c.points[i])) return false;
    return true;
}

// The shape's colour with the item's colour for currentColor and the
// shape's opacity folded into its alpha.
QColor shape_color(uint32_t color, uint32_t current_color, float opacity) {
    if (color == CSS_COLOR_CURRENT) color = current_color;
    QColor c(int((color >> 16) & 0xFF), int((color >> 8) & 0xFF), int(color & 0xFF));
    c.setAlphaF(float(color >> 24) / 255 * opacity);
    return c;
}

// The cached paths of an image, built on a miss into an empty slot or the
// least recently used one; null when the paths cannot be allocated.
const SvgGeometrySet* svg_geometries(SvgRenderCache* cache, uint32_t* use_counter, const ImageEntry* entry) {
    SvgGeometrySet* slot = nullptr;
    for (SvgGeometrySet& s : cache->geometries) {
        if (s.image == entry && s.generation == entry->generation) {
            s.stamp = ++*use_counter;
            return &s;
        }
        if (!slot || (slot->image && (!s.image || s.stamp < slot->stamp))) slot = &s;
    }
    slot->image = nullptr;
    slot->paths.reset();
    slot->count = 0;
    const UiSvgImage* svg = entry->svg;
    const uint32_t count = svg->shape_count;
    QPainterPath* paths = new (std::nothrow) QPainterPath[count ? count : 1];
    if (!paths) return nullptr;
    slot->paths.reset(paths);
    for (uint32_t i = 0; i < count; ++i) paths[i] = build_svg_path_geometry(svg, svg->shapes[i]);
    slot->image = entry;
    slot->generation = entry->generation;
    slot->count = count;
    slot->stamp = ++*use_counter;
    return slot;
}

}  // namespace

QPainterPath build_svg_path_geometry(const UiSvgImage* image, const SvgShape& shape) {
    QPainterPath path;
    path.setFillRule(shape.fill_rule == SVG_FILL_EVENODD ? Qt::OddEvenFill : Qt::WindingFill);
    const uint64_t end = uint64_t(shape.first_command) + shape.command_count;
    if (end > image->command_count) return QPainterPath();
    bool open = false;  // inside a figure begun by a move
    for (uint64_t i = shape.first_command; i < end; ++i) {
        const SvgCommand& c = image->commands[i];
        const float* p = c.points;
        switch (c.kind) {
            case SVG_MOVE_TO:
                if (!finite_points(c, 1)) {
                    open = false;
                    break;
                }
                path.moveTo(p[0], p[1]);
                open = true;
                break;
            case SVG_LINE_TO:
                if (open && finite_points(c, 1)) path.lineTo(p[0], p[1]);
                break;
            case SVG_CUBIC_TO:
                if (open && finite_points(c, 3)) path.cubicTo(p[0], p[1], p[2], p[3], p[4], p[5]);
                break;
            case SVG_QUADRATIC_TO:
                if (open && finite_points(c, 2)) path.quadTo(p[0], p[1], p[2], p[3]);
                break;
            case SVG_CLOSE:
                if (open) path.closeSubpath();
                open = false;
                break;
            default:
                break;
        }
    }
    return path;
}

const QPen& get_svg_stroke_style(SvgRenderCache* cache, uint8_t cap, uint8_t join) {
    if (cap > 2 || join > 2) cap = join = 0;
    QPen& pen = cache->stroke_styles[cap][join];
    if (!cache->stroke_style_made[cap][join]) {
        static constexpr Qt::PenCapStyle CAPS[] = {Qt::FlatCap, Qt::RoundCap, Qt::SquareCap};
        static constexpr Qt::PenJoinStyle JOINS[] = {Qt::MiterJoin, Qt::RoundJoin, Qt::BevelJoin};
        pen = QPen(Qt::black, 1, Qt::SolidLine, CAPS[cap], JOINS[join]);
        // Qt measures the miter from the join point in pen widths, SVG from
        // the inner corner, so SVG's limit of 4 is Qt's 2.
        pen.setMiterLimit(2);
        cache->stroke_style_made[cap][join] = true;
    }
    return pen;
}

void draw_svg_image(SvgRenderCache* cache, uint32_t* use_counter, QPainter& painter, const ImageEntry* entry,
                    const QRectF& rect, uint32_t current_color) {
    const SvgGeometrySet* set = svg_geometries(cache, use_counter, entry);
    const UiSvgImage* svg = entry->svg;
    if (!set || !(svg->view_w > 0) || !(svg->view_h > 0)) return;
    painter.save();
    painter.setWorldTransform(QTransform::fromTranslate(-svg->view_x, -svg->view_y) *
                                  QTransform::fromScale(rect.width() / svg->view_w, rect.height() / svg->view_h) *
                                  QTransform::fromTranslate(rect.x(), rect.y()),
                              true);
    // Qt's stroker flattens curves to a distance given in user units, a
    // quarter of one by default: far too coarse for a 24-unit icon drawn
    // large. A quarter of a device pixel matches how Qt flattens fills.
    const QTransform& m = painter.worldTransform();
    const double scale = std::sqrt(std::max(m.m11() * m.m11() + m.m12() * m.m12(), m.m21() * m.m21() + m.m22() * m.m22()));
    const double curve_threshold = scale > 0 && std::isfinite(scale) ? 0.25 / scale : 0.25;
    for (uint32_t i = 0; i < set->count; ++i) {
        const QPainterPath& path = set->paths[i];
        const SvgShape& shape = svg->shapes[i];
        if (path.isEmpty()) continue;
        if (shape.fill && shape.fill_opacity > 0)
            painter.fillPath(path, shape_color(shape.fill, current_color, shape.fill_opacity));
        if (shape.stroke && shape.stroke_opacity > 0 && shape.stroke_width > 0 && std::isfinite(shape.stroke_width)) {
            QPen pen = get_svg_stroke_style(cache, shape.linecap, shape.linejoin);
            pen.setWidthF(shape.stroke_width);
            QPainterPathStroker stroker(pen);
            stroker.setCurveThreshold(curve_threshold);
            painter.fillPath(stroker.createStroke(path), shape_color(shape.stroke, current_color, shape.stroke_opacity));
        }
    }
    painter.restore();
}

void draw_svg_item(SvgRenderCache* cache, uint32_t* use_counter, QPainter& painter, const ImageFields& f) {
    if (!f.repeat_x && !f.repeat_y) {
        draw_svg_image(cache, use_counter, painter, f.image, QRectF(f.x, f.y, f.w, f.h), f.color);
        return;
    }
    if (!(f.w > 0) || !(f.h > 0)) return;
    // Tiles start on the grid through the destination at or before the
    // area's edge; an axis that does not repeat has its area on the tile.
    const double w = f.w, h = f.h;
    const double start_x = f.repeat_x ? f.x - std::ceil((f.x - f.area_x) / w) * w : f.x;
    const double start_y = f.repeat_y ? f.y - std::ceil((f.y - f.area_y) / h) * h : f.y;
    const double right = double(f.area_x) + f.area_w, bottom = double(f.area_y) + f.area_h;
    painter.save();
    painter.setClipRect(QRectF(f.area_x, f.area_y, f.area_w, f.area_h), Qt::IntersectClip);
    uint32_t tiles = 0;
    for (double y = start_y; y < bottom && tiles < MAX_TILES; y += h)
        for (double x = start_x; x < right && tiles < MAX_TILES; x += w, ++tiles)
            draw_svg_image(cache, use_counter, painter, f.image, QRectF(x, y, w, h), f.color);
    painter.restore();
}

}  // namespace varnikui
