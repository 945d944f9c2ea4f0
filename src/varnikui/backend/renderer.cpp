/*
 * Draws a display list with QPainter into an in-memory back buffer, either whole or only where the
 * damage lies. renderer_render grows the damage, clears that part and walks the list, skipping
 * what falls outside. A Frame holds the state of one such walk: the current transform and the
 * stacks of clips, offscreen targets and filter layers that push and pop items move. Opacity
 * groups and filter groups draw into images of their own, which are composited on the target below
 * when they close. The renderer itself keeps the caches and the changed rectangles of the last two
 * frames.
 */
#include "backend/renderer.hpp"
#include "backend/text.hpp"

#include "backend/filters.hpp"

#include <QImage>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "backend/svg_render.hpp"
#include "decoder-raster/raster.hpp"
#include "dom/images.hpp"
#include "paint/paint.hpp"
#include "style/computed_style.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui {

// A slot is free when image is null. The generation is part of the key, so a changed image under
// the same entry is decoded again.
struct ImageCacheEntry {
    const ImageEntry* image;
    uint32_t generation;
    QImage bitmap;
    uint32_t stamp;
};

struct UiRenderer {
    QImage buffer;  // null when it could not be allocated
    ImageCacheEntry images[64]{};
    FilterCache filters;
    SvgRenderCache svg;
    // Shared by the bitmap, SVG and filter caches. It goes up on each use, and the lowest stamp
    // marks the entry to evict.
    uint32_t use_counter = 0;
    int32_t width = 1;
    int32_t height = 1;
    float scale = 1;
    // Set by a new buffer and by a change of scale; the next renderer_render draws in full and
    // clears it.
    bool force_full = true;
    bool occluded = false;
    // What the two latest drawn frames changed themselves, in device px. A partial frame repaints
    // both along with its own damage.
    DirtyRect last{};
    DirtyRect previous{};
};

namespace {

// Pushes past this depth are only counted, so that their pops can be told apart from those of real
// entries.
constexpr uint32_t STACK_LIMIT = 64;

// Binds a fresh back buffer; every new buffer forces a full frame.
bool bind_back_buffer(UiRenderer* r) {
    r->buffer = QImage(r->width, r->height, QImage::Format_ARGB32_Premultiplied);
    r->force_full = true;
    return !r->buffer.isNull();
}

// The colours of display items are not premultiplied, which is what QColor takes.
QColor to_qcolor(uint32_t argb) {
    return QColor(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), int(argb >> 24));
}

QTransform to_qtransform(const DisplayMatrix& m) { return QTransform(m.m11, m.m12, m.m21, m.m22, m.dx, m.dy); }

// Walks clockwise from the top left; radii are in the order top left, top right, bottom right,
// bottom left. The inset moves the edges in and shrinks the radii with them, so a 4 px border of
// radius 8, stroked at inset 2, follows a curve of radius 6.
QPainterPath rounded_rect_path(const UiRect& rect, const float* radii, float inset) {
    float r[4];
    for (int i = 0; i < 4; ++i) r[i] = std::max(0.0f, radii[i] - inset);
    const float left = rect.x + inset, top = rect.y + inset;
    // Stops a large inset from turning the rectangle inside out; it collapses to a line or a point
    // instead.
    const float right = std::max(left, rect.x + rect.width - inset);
    const float bottom = std::max(top, rect.y + rect.height - inset);
    QPainterPath path;
    path.moveTo(left + r[0], top);
    path.lineTo(right - r[1], top);
    // Qt measures angles counter-clockwise from three o'clock, so each clockwise corner is a sweep
    // of -90.
    if (r[1] > 0) path.arcTo(QRectF(right - 2 * r[1], top, 2 * r[1], 2 * r[1]), 90, -90);
    path.lineTo(right, bottom - r[2]);
    if (r[2] > 0) path.arcTo(QRectF(right - 2 * r[2], bottom - 2 * r[2], 2 * r[2], 2 * r[2]), 0, -90);
    path.lineTo(left + r[3], bottom);
    if (r[3] > 0) path.arcTo(QRectF(left, bottom - 2 * r[3], 2 * r[3], 2 * r[3]), 270, -90);
    path.lineTo(left, top + r[0]);
    if (r[0] > 0) path.arcTo(QRectF(left, top, 2 * r[0], 2 * r[0]), 180, -90);
    path.closeSubpath();
    return path;
}

// The decoded bitmap of a raster image entry, cached by entry and generation;
// null when it cannot be decoded.
const QImage* get_image_bitmap(UiRenderer* r, const ImageEntry* image) {
    ImageCacheEntry* slot = nullptr;
    for (ImageCacheEntry& e : r->images) {
        if (e.image == image && e.generation == image->generation) {
            e.stamp = ++r->use_counter;
            return &e.bitmap;
        }
        // Picks the slot to fill on a miss: a free one if there is one, else the one with the
        // oldest stamp.
        if (!slot || (slot->image && (!e.image || e.stamp < slot->stamp))) slot = &e;
    }
    // Emptied before decoding, so a failure leaves a free slot and not a stale bitmap. Failures
    // are not remembered, and the next request decodes again.
    slot->image = nullptr;
    slot->bitmap = QImage();
    if (!image->data || !image->size) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(image->data);
    auto decoded = quillmere::decode_raster(std::vector<uint8_t>(bytes, bytes + image->size),
                                            quillmere::DecodeTarget::full(), false);
    if (!decoded || !decoded->width || !decoded->height) return nullptr;
    // This QImage only wraps the decoder's pixels and must not outlive them; the conversion below
    // makes a copy that owns its memory.
    QImage bitmap(decoded->pixels.data(), int(decoded->width), int(decoded->height), int(decoded->width * 4),
                  QImage::Format_RGBA8888_Premultiplied);
    QImage converted = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (converted.isNull()) return nullptr;
    *slot = ImageCacheEntry{image, image->generation, std::move(converted), ++r->use_counter};
    return &slot->bitmap;
}

// A surface drawn into: the back buffer, or an opacity group's offscreen
// image placed at origin (device pixels) on the surface below it.
struct Target {
    // Declared before the painter so that it is destroyed after it: a QPainter has to end before
    // the image it draws on goes away.
    std::unique_ptr<QImage> image;  // null for the back buffer
    QPainter painter;
    QPoint origin;
    float opacity = 1;
};

struct ClipEntry {
    // Kind 3 also occurs: an opacity group that got no image and draws straight through.
    uint8_t kind;  // 0 axis-aligned, 1 rounded, 2 opacity group
    DisplayItem item;  // kept to open the entry again around a backdrop copy
    DisplayMatrix transform;
};

// A filter group's offscreen layer; target 0 marks an empty layer, whose
// content draws straight on the target below.
struct FilterLayer {
    // Points into the display list, which must stay alive until the layer closes.
    const DisplayItem* item;
    uint32_t target;
    // The number of clips open when the layer began; pops inside the layer stop at this depth.
    uint32_t clip_depth;
    DisplayMatrix transform;
    int reach;  // device px this and the enclosing layers' effects can move content
};

// The state of one pass over a display list. begin_target must run first, since painter() and the
// drawing methods use the innermost target without checking that there is one.
struct Frame {
    UiRenderer* r;
    const AtomTable* atoms = nullptr;
    DisplayMatrix current = DISPLAY_IDENTITY;
    DisplayMatrix saved[STACK_LIMIT];
    uint32_t saved_depth = 0;
    uint32_t saved_overflow = 0;
    ClipEntry clips[STACK_LIMIT];
    uint32_t clip_depth = 0;
    uint32_t clip_overflow = 0;
    // Room for the back buffer, one target per clip entry and one per filter layer, so
    // begin_target needs no check of its own.
    std::unique_ptr<Target> targets[STACK_LIMIT + FILTER_LAYER_LIMIT + 1];
    uint32_t target_count = 0;
    FilterLayer layers[FILTER_LAYER_LIMIT];
    uint32_t layer_count = 0;
    uint32_t layer_ignored = 0;
    const UiRect* damage = nullptr;  // partial frames only

    QPainter& painter() { return targets[target_count - 1]->painter; }

    DisplayMatrix device_matrix() const {
        return matrix_multiply(current, DisplayMatrix{r->scale, 0, 0, r->scale, 0, 0});
    }

    // A target's pixel 0,0 sits at its origin on the device, so that offset is taken off last:
    // with origin 40,30 the device point 50,35 lands on 10,5. Has to run again whenever current or
    // the innermost target changes.
    void apply_transform() {
        Target& t = *targets[target_count - 1];
        QTransform base = QTransform::fromTranslate(-t.origin.x(), -t.origin.y());
        t.painter.setWorldTransform(to_qtransform(device_matrix()) * base);
    }

    // The new painter starts without a clip. Clips opened earlier stay on the painter below and
    // take effect when the group is drawn back there.
    void begin_target(std::unique_ptr<QImage> image, QPoint origin, float opacity) {
        auto t = std::make_unique<Target>();
        t->image = std::move(image);
        t->origin = origin;
        t->opacity = opacity;
        t->painter.begin(t->image ? t->image.get() : &r->buffer);
        t->painter.setRenderHint(QPainter::Antialiasing);
        targets[target_count++] = std::move(t);
        apply_transform();
    }

    // The device rectangle every pixel drawn now falls in.
    QRect clip_device_bounds() {
        QPainter& p = painter();
        const Target& t = *targets[target_count - 1];
        QRect area = t.image ? t.image->rect().translated(t.origin) : r->buffer.rect();
        // Qt reports the clip in item coordinates. It is mapped to target pixels, rounded outwards
        // and then shifted by the origin to device pixels.
        if (p.hasClipping()) {
            const QRect clip = p.worldTransform().mapRect(p.clipBoundingRect()).toAlignedRect();
            area &= clip.translated(t.origin);
        }
        return area;
    }

    // The save here is undone by the restore in close_entry. A rectangle that snapped to whole
    // pixels becomes a plain rectangle clip, and one that could not goes in as a path.
    void push_axis_clip(UiRect rect) {
        QPainter& p = painter();
        p.save();
        if (snap_rect_to_pixels(&rect, device_matrix(), nullptr)) {
            p.setClipRect(QRectF(rect.x, rect.y, rect.width, rect.height), Qt::IntersectClip);
        } else {
            QPainterPath path;
            path.addRect(QRectF(rect.x, rect.y, rect.width, rect.height));
            p.setClipPath(path, Qt::IntersectClip);
        }
    }

    void push(uint8_t kind, const DisplayItem& item) {
        if (clip_depth >= STACK_LIMIT) {
            ++clip_overflow;
            return;
        }
        // The matrix is kept with the entry so that backdrop can open it again under the transform
        // it had.
        clips[clip_depth++] = ClipEntry{kind, item, current};
        if (kind == 0) {
            push_axis_clip(UiRect{item.clip.x, item.clip.y, item.clip.w, item.clip.h});
        } else if (kind == 1) {
            painter().save();
            painter().setClipPath(
                rounded_rect_path(UiRect{item.clip.x, item.clip.y, item.clip.w, item.clip.h}, item.clip.radii, 0),
                Qt::IntersectClip);
        } else {
            const QRect area = clip_device_bounds();
            // At least 1 by 1, because an empty area would give a null image and look like a lack
            // of memory.
            auto image = std::make_unique<QImage>(std::max(area.width(), 1), std::max(area.height(), 1),
                                                  QImage::Format_ARGB32_Premultiplied);
            if (image->isNull()) {
                // No memory for the group: its content draws straight through.
                painter().save();
                painter().setOpacity(painter().opacity() * item.opacity.opacity);
                // Tells close_entry to restore the painter instead of compositing a target that
                // was never opened.
                clips[clip_depth - 1].kind = 3;
                return;
            }
            // QImage does not clear its pixels, and leftovers would show through the group.
            image->fill(Qt::transparent);
            begin_target(std::move(image), area.topLeft(), item.opacity.opacity);
        }
    }

    void pop() {
        // The counted pushes are the innermost ones, so their pops come first.
        if (clip_overflow) {
            --clip_overflow;
            return;
        }
        // Clips opened outside a filter layer stay open until it closes.
        if (clip_depth <= layer_clip_floor()) return;
        close_entry();
    }

    void close_entry() {
        const uint8_t kind = clips[--clip_depth].kind;
        // restore also brings back the painter's matrix from the time of the push, so the present
        // one is applied again.
        if (kind != 2) {
            painter().restore();
            apply_transform();
            return;
        }
        // Taken off the stack first, so that painter() below means the target the group is drawn
        // on.
        std::unique_ptr<Target> group = std::move(targets[--target_count]);
        group->painter.end();
        QPainter& p = painter();
        const Target& below = *targets[target_count - 1];
        p.save();
        p.setWorldTransform(QTransform());
        p.setOpacity(p.opacity() * group->opacity);
        // Both origins are in device pixels, so their difference is the position on the target
        // below: 40,30 over a layer at 10,10 gives 30,20.
        p.drawImage(group->origin - below.origin, *group->image);
        p.restore();
    }

    void push_transform(const DisplayMatrix& m) {
        if (saved_depth >= STACK_LIMIT) {
            ++saved_overflow;
            return;
        }
        // The matrix before the push is stored, so popping needs no inverse and also works for a
        // transform that cannot be inverted.
        saved[saved_depth++] = current;
        current = matrix_multiply(m, current);
        apply_transform();
    }

    void pop_transform() {
        if (saved_overflow) {
            --saved_overflow;
            return;
        }
        // A pop without a push is ignored.
        if (!saved_depth) return;
        current = saved[--saved_depth];
        apply_transform();
    }

    // Filter groups and backdrops: layers and clips here, the effects in
    // filters.cpp.
    uint32_t layer_clip_floor() const {
        // Layers without a target draw on the one below, so they set no floor and are passed over.
        for (uint32_t i = layer_count; i-- > 0;)
            if (layers[i].target) return layers[i].clip_depth;
        return 0;
    }

    // Opens a layer image large enough for the content its effects can bring into view. When the
    // area is empty or there is no memory, the layer stays on the stack with target 0, so its pop
    // still finds it and does nothing.
    void push_filter(const DisplayItem& item) {
        // Groups nested too deep draw unfiltered on the target they are in; the count lets
        // pop_filter skip their ends.
        if (layer_count >= FILTER_LAYER_LIMIT) {
            ++layer_ignored;
            return;
        }
        const int outer = layer_count ? layers[layer_count - 1].reach : 0;
        // Nested groups add their reach; past three capped blurs' worth and
        // a buffer's size more, what lies beyond shows next to nothing.
        const int limit = std::max(r->width, r->height);
        const int most = int(std::ceil(9 * FILTER_MAX_BLUR * std::clamp(r->scale, 1.0f, 64.0f))) + limit + 1;
        FilterLayer& l = layers[layer_count++];
        l = FilterLayer{&item, 0, clip_depth, current, std::min(most, outer + filter_reach(item.filter, r->scale, limit))};
        const QRect area = filter_layer_rect(device_matrix(), item.filter, r->buffer.rect(), l.reach);
        if (area.isEmpty()) return;
        auto image = std::make_unique<QImage>(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (image->isNull()) return;
        image->fill(Qt::transparent);
        begin_target(std::move(image), area.topLeft(), 1);
        // Index 0 is the back buffer, so a real layer has a nonzero index and 0 is free to mean
        // none.
        l.target = target_count - 1;
    }

    // Ends the innermost layer; returns it when it held content.
    std::unique_ptr<Target> end_layer() {
        const FilterLayer l = layers[--layer_count];
        // Nothing was opened for this layer, so clips, target and transform are left alone.
        if (!l.target) return nullptr;
        // A group closed with clips still open inside: they end with it.
        while (clip_depth > l.clip_depth) close_entry();
        std::unique_ptr<Target> layer = std::move(targets[--target_count]);
        layer->painter.end();
        // Back to the transform at the push, whatever the content left behind.
        current = l.transform;
        apply_transform();
        return layer;
    }

    void pop_filter() {
        if (layer_ignored) {
            --layer_ignored;
            return;
        }
        if (!layer_count) return;
        // Fetched before end_layer takes the layer off the stack; the reference is into the
        // display list, so it outlives that.
        const FilterFields& f = layers[layer_count - 1].item->filter;
        std::unique_ptr<Target> layer = end_layer();
        if (!layer) return;
        const EffectChain* chain = get_effect_chain(&r->filters, &r->use_counter, r->scale, f.filters, f.count);
        filter_composite(painter(), layer->origin - targets[target_count - 1]->origin, *layer->image, chain,
                         r->scale);
    }

    // Layers still open at the end of the list are dropped, not composited.
    void discard_filter_layers() {
        while (layer_count) end_layer();
        layer_ignored = 0;
    }

    // Closes the open clips, copies the pixels below the element, opens the clips again, and then
    // fills the element's shape with the filtered copy. The clips must be open again before
    // drawing, so that the result is clipped like any other item.
    void backdrop(const BackdropFields& f) {
        // Closing the clips opened since the innermost layer composites any
        // opacity group among them, so the copy sees what lies beneath.
        ClipEntry* reopen = new (std::nothrow) ClipEntry[STACK_LIMIT];
        if (!reopen) return;
        uint32_t closed = 0;
        // Entries are saved from the innermost outwards and reopened from the end of the array,
        // which restores their order: clips A, B, C are saved as C, B, A and opened as A, B, C.
        for (const uint32_t floor = layer_clip_floor(); clip_depth > floor; close_entry())
            reopen[closed++] = clips[clip_depth - 1];
        const Target& t = *targets[target_count - 1];
        const QRect area = t.image ? QRect(t.origin, t.image->size()) : r->buffer.rect();
        // Only the back buffer is cut to the damage: a layer is drawn whole
        // where its blur needs it, and so must be what a backdrop adds to it.
        const QRect box = backdrop_box(device_matrix(), f, r->scale, t.image ? nullptr : damage, area);
        QImage local;
        // The back buffer case reuses one image kept between frames; a layer's copy is local to
        // this call.
        QImage* copy = t.image ? &local : &r->filters.backdrop;
        const bool copied =
            !box.isEmpty() && copy_pixels(t.image ? *t.image : r->buffer, box.translated(-t.origin), copy);
        const DisplayMatrix now = current;
        while (closed) {
            const ClipEntry& e = reopen[--closed];
            // Each entry opens under its own matrix; the item's transform is put back after the
            // loop.
            current = e.transform;
            apply_transform();
            // An entry of kind 3 is tried again as a real group, since memory may be there now.
            push(e.kind == 3 ? 2 : e.kind, e.item);
        }
        delete[] reopen;
        current = now;
        apply_transform();
        // Checked only after the clips are open again, so the stack is whole even when nothing was
        // copied.
        if (!copied) return;
        const EffectChain* chain = get_effect_chain(&r->filters, &r->use_counter, r->scale, f.filters, f.count);
        QImage image, shadow;
        float sdx, sdy;
        effect_chain_connect(chain, *copy, &image, &shadow, &sdx, &sdy);
        if (image.isNull()) return;
        // Filled through the element's shape, so its edge is antialiased.
        QPainterPath shape;
        const UiRect rect{f.x, f.y, f.w, f.h};
        if (any_radius(f.radii))
            shape = rounded_rect_path(rect, f.radii, 0);
        else
            shape.addRect(QRectF(f.x, f.y, f.w, f.h));
        QPainter& p = painter();
        // The shape is mapped to target pixels by hand and drawn without a transform, because the
        // filtered copy is in those pixels and must not be scaled or turned again.
        const QTransform to_target = p.worldTransform();
        const QPoint at = box.topLeft() - targets[target_count - 1]->origin;
        QBrush brush(image);
        brush.setTransform(QTransform::fromTranslate(at.x(), at.y()));
        p.save();
        p.setWorldTransform(QTransform());
        p.fillPath(to_target.map(shape), brush);
        p.restore();
    }

    void fill(const FillFields& f) {
        UiRect rect{f.x, f.y, f.w, f.h};
        const bool snapped = snap_rect_to_pixels(&rect, device_matrix(), nullptr);
        QPainter& p = painter();
        if (any_radius(f.radii))
            p.fillPath(rounded_rect_path(rect, f.radii, 0), to_qcolor(f.color));
        else
            fill_rect(QRectF(rect.x, rect.y, rect.width, rect.height), to_qcolor(f.color), snapped);
    }

    // Qt's antialiased rectangle fill gives edge rows a coverage that
    // depends on where the clip starts, so a partial frame would differ
    // from a full one; a rectangle on whole device pixels needs no
    // antialiasing.
    void fill_rect(const QRectF& rect, const QColor& color, bool on_pixels) {
        QPainter& p = painter();
        if (!on_pixels) {
            p.fillRect(rect, color);
            return;
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(rect, color);
        // Back on, as begin_target set it; the drawing that follows counts on it.
        p.setRenderHint(QPainter::Antialiasing, true);
    }

    // Takes one of three ways: a single stroke when colours and widths are all equal, one masked
    // stroke per colour for rounded corners of equal width, and otherwise each side by itself.
    // Sides are numbered top, right, bottom, left.
    void border(const BorderFields& b) {
        UiRect rect{b.x, b.y, b.w, b.h};
        float widths[4] = {b.widths[0], b.widths[1], b.widths[2], b.widths[3]};
        // Works on copies of the rectangle and widths, so the display item stays as it was.
        const bool snapped = snap_rect_to_pixels(&rect, device_matrix(), widths);
        const bool equal_widths = widths[0] == widths[1] && widths[0] == widths[2] && widths[0] == widths[3];
        const bool uniform = equal_widths && b.colors[0] == b.colors[1] && b.colors[0] == b.colors[2] &&
                             b.colors[0] == b.colors[3];
        QPainter& p = painter();
        auto pen_for = [&](uint32_t color, float w) {
            QPen pen(to_qcolor(color), w);
            pen.setJoinStyle(Qt::MiterJoin);
            pen.setMiterLimit(10);
            pen.setCapStyle(Qt::FlatCap);
            if (b.style == 1) {
                // Qt counts dashes in pen widths: a 3 px border gets 6 px dashes with 6 px gaps.
                pen.setDashPattern({2, 2});
            } else if (b.style == 2) {
                // A zero-length dash draws nothing, so dots are nearly-zero
                // dashes with round caps.
                pen.setDashPattern({0.001, 2});
                pen.setCapStyle(Qt::RoundCap);
            }
            return pen;
        };
        const float right = rect.x + rect.width, bottom = rect.y + rect.height;
        const float w = widths[0];
        if (uniform && w > 0) {
            // A stroke is centred on its path, so the path runs half a width inside the edge and
            // the border fills exactly its own band.
            p.strokePath(rounded_rect_path(rect, b.radii, w / 2), pen_for(b.colors[0], w));
            return;
        }
        if (any_radius(b.radii) && equal_widths && w > 0) {
            const QPainterPath ring = rounded_rect_path(rect, b.radii, w / 2);
            // The depth of the four wedges: the largest radius plus the width, enough for the
            // curve of a corner to lie inside them.
            const float m = std::max({b.radii[0], b.radii[1], b.radii[2], b.radii[3]}) + w;
            const QPointF quads[4][4] = {
                {{rect.x, rect.y}, {right, rect.y}, {right - m, rect.y + m}, {rect.x + m, rect.y + m}},
                {{right, rect.y}, {right, bottom}, {right - m, bottom - m}, {right - m, rect.y + m}},
                {{right, bottom}, {rect.x, bottom}, {rect.x + m, bottom - m}, {right - m, bottom - m}},
                {{rect.x, bottom}, {rect.x, rect.y}, {rect.x + m, rect.y + m}, {rect.x + m, bottom - m}},
            };
            for (int side = 0; side < 4; ++side) {
                // Skips transparent sides and colours an earlier side has painted. With colours A,
                // B, A, B, sides 0 and 1 draw and the masks cover 2 and 3 with them.
                if (!(b.colors[side] >> 24) || std::find(b.colors, b.colors + side, b.colors[side]) != b.colors + side)
                    continue;
                // Sides of one colour share a mask: two masks meeting on a
                // corner's diagonal would each cover half its pixels there
                // and let the background show through the border.
                QPainterPath mask;
                // On a small box the wedges can overlap, and the default odd-even rule would turn
                // the overlap into a hole.
                mask.setFillRule(Qt::WindingFill);
                for (int k = side; k < 4; ++k) {
                    if (b.colors[k] != b.colors[side]) continue;
                    mask.addPolygon(QPolygonF({quads[k][0], quads[k][1], quads[k][2], quads[k][3]}));
                    mask.closeSubpath();
                }
                p.save();
                p.setClipPath(mask, Qt::IntersectClip);
                p.strokePath(ring, pen_for(b.colors[side], w));
                p.restore();
            }
            return;
        }
        for (int side = 0; side < 4; ++side) {
            const float sw = widths[side];
            if (!(sw > 0) || !(b.colors[side] >> 24)) continue;
            if (b.style == 1 || b.style == 2) {
                const float h = sw / 2;
                // Lines through the middle of each side's band, so the pen of the side's width
                // fills it.
                const QLineF lines[4] = {{rect.x, rect.y + h, right, rect.y + h},
                                         {right - h, rect.y, right - h, bottom},
                                         {rect.x, bottom - h, right, bottom - h},
                                         {rect.x + h, rect.y, rect.x + h, bottom}};
                p.setPen(pen_for(b.colors[side], sw));
                p.drawLine(lines[side]);
                continue;
            }
            // The bands overlap in the corners, and sides drawn later lie on top there: left over
            // top and bottom, bottom over right.
            const QRectF bands[4] = {{rect.x, rect.y, rect.width, sw},
                                     {right - sw, rect.y, sw, rect.height},
                                     {rect.x, bottom - sw, rect.width, sw},
                                     {rect.x, rect.y, sw, rect.height}};
            fill_rect(bands[side], to_qcolor(b.colors[side]), snapped);
        }
    }

    // A conic gradient rasterised on the CPU at device pixels, only over the
    // part of its box that can show: the box cut to the clip and the target.
    QBrush conic_brush(const GradientFields& f, const GradientSpec* g, float cx, float cy) {
        // Gives each pixel the average colour over the angle it spans, which smooths hard stops
        // and the seam at the start angle. An empty brush means there is nothing to draw, and
        // gradient() returns on it.
        const float s = r->scale;
        const QTransform to_device = to_qtransform(device_matrix());
        // Takes the visible device area back into item coordinates, where the box is, so that the
        // two can be intersected.
        const QRectF visible = to_device.inverted().mapRect(QRectF(clip_device_bounds()));
        const QRectF cut = QRectF(f.x, f.y, f.w, f.h) & visible;
        if (cut.isEmpty()) return QBrush();
        const int left = int(std::floor(cut.left() * s)), top = int(std::floor(cut.top() * s));
        const int width = int(std::ceil(cut.right() * s)) - left, height = int(std::ceil(cut.bottom() * s)) - top;
        // Bounds the image's memory; a larger one is not drawn.
        if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return QBrush();
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return QBrush();
        const uint32_t n = g->stop_count;
        // The arrays have a fixed size, so stop_count must not exceed GRADIENT_MAX_STOPS. It is at
        // least 1, as gradient() checks.
        float colors[GRADIENT_MAX_STOPS][4], positions[GRADIENT_MAX_STOPS];
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t c = g->stops[i].color;
            const float a = float(c >> 24) / 255;
            // Stops are blended premultiplied, so a transparent stop adds no colour of its own to
            // its neighbours.
            colors[i][0] = float((c >> 16) & 0xFF) * a;
            colors[i][1] = float((c >> 8) & 0xFF) * a;
            colors[i][2] = float(c & 0xFF) * a;
            colors[i][3] = a * 255;
            positions[i] = g->stops[i].position;
        }
        // Adds the integral of the gradient over [from, to] to sum.
        auto accumulate = [&](float from, float to, float* sum) {
            auto add = [&](const float* c, float len) {
                for (int k = 0; k < 4; ++k) sum[k] += c[k] * len;
            };
            if (from < positions[0]) add(colors[0], std::min(to, positions[0]) - from);
            for (uint32_t i = 0; i + 1 < n; ++i) {
                const float a = std::max(from, positions[i]), b = std::min(to, positions[i + 1]);
                const float span = positions[i + 1] - positions[i];
                // Two stops at the same position form a hard edge with no length; skipping them
                // also avoids dividing by zero.
                if (b <= a || span <= 0) continue;
                // A linear ramp's integral is its middle value times its length. From 0 to 0.5 on
                // a ramp from 0 to 200 over 0..1, t is 0.25, the middle value 50 and the sum 25.
                const float t = ((a + b) / 2 - positions[i]) / span;
                float mid[4];
                for (int k = 0; k < 4; ++k) mid[k] = colors[i][k] + (colors[i + 1][k] - colors[i][k]) * t;
                add(mid, b - a);
            }
            if (to > positions[n - 1]) add(colors[n - 1], to - std::max(from, positions[n - 1]));
        };
        const float start = g->angle / 360;
        constexpr float TWO_PI = 2 * float(M_PI);
        for (int py = 0; py < height; ++py) {
            auto* line = reinterpret_cast<uint32_t*>(image.scanLine(py));
            for (int px = 0; px < width; ++px) {
                // The centre of the pixel, taken back to item units and measured from the
                // gradient's centre.
                const float dx = (float(left + px) + 0.5f) / s - cx, dy = (float(top + py) + 0.5f) / s - cy;
                // With these arguments 0 points up and angles grow clockwise, in turns. The floor
                // below wraps the result into 0..1.
                float t = std::atan2(dx, -dy) / TWO_PI - start;
                t -= std::floor(t);
                const float dist = std::sqrt(dx * dx + dy * dy);
                // Half the angle a pixel covers, in turns: at scale 1 and distance 10 about 0.008.
                // At the centre it is half a turn, so that pixel averages the whole circle.
                const float h = dist > 0 ? std::min(0.5f, 0.5f / s / dist / TWO_PI) : 0.5f;
                float sum[4] = {0, 0, 0, 0};
                // A span crossing the seam is summed in two parts: t 0.01 with h 0.02 covers 0 to
                // 0.03 and 0.99 to 1.
                if (t - h < 0) {
                    accumulate(0, t + h, sum);
                    accumulate(t - h + 1, 1, sum);
                } else if (t + h > 1) {
                    accumulate(t - h, 1, sum);
                    accumulate(0, t + h - 1, sum);
                } else {
                    accumulate(t - h, t + h, sum);
                }
                uint32_t v[4];
                // The sum covers a span of 2h, so dividing by that gives the average; 0.5 rounds
                // it.
                for (int k = 0; k < 4; ++k) v[k] = uint32_t(std::clamp(sum[k] / (2 * h) + 0.5f, 0.0f, 255.0f));
                line[px] = v[3] << 24 | v[0] << 16 | v[1] << 8 | v[2];
            }
        }
        QBrush brush(image);
        // Undoes the scale and the cut, so that the image's pixels fall back on the device pixels
        // they were computed for.
        brush.setTransform(QTransform::fromScale(1 / s, 1 / s) * QTransform::fromTranslate(left / s, top / s));
        return brush;
    }

    void gradient(const GradientFields& f) {
        const GradientSpec* g = f.gradient;
        if (!g || !g->stop_count) return;
        // Percentages are of the box: 50% in a box at 20 with width 200 is 120. Other units are
        // taken as an offset from its edge.
        auto centre = [](const CssLength& v, float origin, float size) {
            return origin + (v.unit == UNIT_PERCENT ? size * v.value / 100 : v.value);
        };
        const float cx = centre(g->center_x, f.x, f.w), cy = centre(g->center_y, f.y, f.h);
        QGradientStops stops;
        for (uint32_t i = 0; i < g->stop_count; ++i)
            stops.push_back({qreal(g->stops[i].position), to_qcolor(g->stops[i].color)});
        QBrush brush;
        if (g->conic) {
            brush = conic_brush(f, g, cx, cy);
            if (brush.style() == Qt::NoBrush) return;
        } else if (g->radial) {
            float rx = std::max(cx - f.x, f.x + f.w - cx), ry = std::max(cy - f.y, f.y + f.h - cy);
            if (g->circle) {
                // The distance to the farthest corner.
                rx = ry = std::sqrt(rx * rx + ry * ry);
            } else {
                // Stretching the distances to the farthest sides by the root of 2 makes the
                // ellipse pass through the farthest corner and keeps its proportions.
                rx *= std::sqrt(2.0f);
                ry *= std::sqrt(2.0f);
            }
            // A box without width or height would give a zero radius and a division by zero in the
            // transform below.
            if (!(rx > 0)) rx = 1;
            if (!(ry > 0)) ry = 1;
            QRadialGradient radial(QPointF(cx, cy), rx);
            radial.setStops(stops);
            brush = QBrush(radial);
            // An ellipse is the circle of radius rx squeezed about the centre.
            brush.setTransform(QTransform::fromTranslate(-cx, -cy) * QTransform::fromScale(1, ry / rx) *
                               QTransform::fromTranslate(cx, cy));
        } else {
            float theta = g->angle * float(M_PI) / 180;
            if (g->corner >= 1 && g->corner <= 4) {
                // Towards a corner, the line through the two corners beside
                // it is where the gradient is halfway.
                const float a = std::atan2(f.h, f.w);
                // Top right, bottom right, bottom left, top left, for corner 1 to 4. For a 200 by
                // 100 box a is about 26.6 degrees, so bottom right is about 153.4.
                const float corner_angles[4] = {a, float(M_PI) - a, float(M_PI) + a, 2 * float(M_PI) - a};
                theta = corner_angles[g->corner - 1];
            }
            // Half the length of the gradient line, chosen so that its ends are level with the
            // box's outermost corners. At 90 degrees and width 200 it is 100, and the line spans
            // the box from left to right.
            const float half = std::fabs(f.w / 2 * std::sin(theta)) + std::fabs(f.h / 2 * std::cos(theta));
            const float mx = f.x + f.w / 2, my = f.y + f.h / 2;
            QLinearGradient linear(QPointF(mx - std::sin(theta) * half, my + std::cos(theta) * half),
                                   QPointF(mx + std::sin(theta) * half, my - std::cos(theta) * half));
            linear.setStops(stops);
            brush = QBrush(linear);
        }
        const UiRect rect{f.x, f.y, f.w, f.h};
        QPainterPath area;
        if (any_radius(f.radii))
            area = rounded_rect_path(rect, f.radii, 0);
        else
            area.addRect(QRectF(f.x, f.y, f.w, f.h));
        painter().fillPath(area, brush);
    }

    void image(const ImageFields& f) {
        if (!f.image) return;
        // Vector images have their own cache and drawing, but share the use counter.
        if (f.image->svg) return draw_svg_item(&r->svg, &r->use_counter, painter(), f);
        const QImage* bitmap = get_image_bitmap(r, f.image);
        if (!bitmap) return;
        QPainter& p = painter();
        if (!f.repeat_x && !f.repeat_y) {
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRectF(f.x, f.y, f.w, f.h), *bitmap, QRectF(f.src_x, f.src_y, f.src_w, f.src_h));
            p.restore();
            return;
        }
        // One wrapping brush: the whole bitmap is a tile of the destination
        // size anchored at its origin. An axis that does not repeat has its
        // area equal to the tile, so the wrap never shows there.
        QBrush brush(*bitmap);
        // Scales the bitmap so that a source 50 wide drawn 100 wide doubles; an empty source size
        // counts as scale 1.
        brush.setTransform(QTransform::fromScale(f.src_w > 0 ? f.w / f.src_w : 1, f.src_h > 0 ? f.h / f.src_h : 1) *
                           QTransform::fromTranslate(f.x, f.y));
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(QRectF(f.area_x, f.area_y, f.area_w, f.area_h), brush);
        p.restore();
    }

    void draw(const DisplayItem& item) {
        switch (item.kind) {
            case UI_ITEM_FILL: fill(item.fill); break;
            case UI_ITEM_BORDER: border(item.border); break;
            case UI_ITEM_GRADIENT: gradient(item.gradient); break;
            case UI_ITEM_IMAGE: image(item.image); break;
            case UI_ITEM_TEXT: draw_text_item(painter(), atoms, item.text); break;
            case UI_ITEM_PUSH_CLIP: push(any_radius(item.clip.radii) ? 1 : 0, item); break;
            case UI_ITEM_PUSH_OPACITY: push(2, item); break;
            // Clips and opacity groups share one stack, and the entry on top knows how it has to
            // be closed.
            case UI_ITEM_POP_CLIP:
            case UI_ITEM_POP_OPACITY: pop(); break;
            case UI_ITEM_PUSH_TRANSFORM: push_transform(item.transform); break;
            case UI_ITEM_POP_TRANSFORM: pop_transform(); break;
            case UI_ITEM_PUSH_FILTER: push_filter(item); break;
            case UI_ITEM_POP_FILTER: pop_filter(); break;
            case UI_ITEM_BACKDROP: backdrop(item.backdrop); break;
            default: break;
        }
    }
};

// Must list the counterparts of is_pop: matching_pop counts both and would lose its place if a
// push had no pop here.
bool is_push(uint32_t kind) {
    return kind == UI_ITEM_PUSH_CLIP || kind == UI_ITEM_PUSH_TRANSFORM || kind == UI_ITEM_PUSH_OPACITY ||
           kind == UI_ITEM_PUSH_FILTER;
}

bool is_pop(uint32_t kind) {
    return kind == UI_ITEM_POP_CLIP || kind == UI_ITEM_POP_TRANSFORM || kind == UI_ITEM_POP_OPACITY ||
           kind == UI_ITEM_POP_FILTER;
}

// Empty and NaN sizes count as outside, and so do rectangles that merely touch: one ending at 10
// and one starting at 10 do not meet.
bool culled(const UiRect& b, const UiRect& d) {
    return !(b.width > 0) || !(b.height > 0) || b.x >= d.x + d.width || d.x >= b.x + b.width ||
           b.y >= d.y + d.height || d.y >= b.y + b.height;
}

// A blur or a shadow reads pixels around each one it writes, so a group
// holding either needs all its content even where the damage is not.
bool filter_reads_around(const FilterFields& f) {
    for (uint8_t i = 0; f.filters && i < f.count; ++i) {
        const FilterFn& fn = f.filters[i];
        if (fn.kind == FILTER_DROP_SHADOW || (fn.kind == FILTER_BLUR && fn.amount > 0)) return true;
    }
    return false;
}

// Index of the pop matching the push at i (the last item when unmatched).
uint32_t matching_pop(const DisplayList* list, uint32_t i) {
    // Counts depth without looking at which kind closes which. For push, push, pop, pop from index
    // 0 the depth goes 2, 1, 0 and the result is 3. Adding -1u wraps round, which takes one off.
    for (uint32_t depth = 1; depth && i + 1 < list->count;) {
        const uint32_t k = list->items[++i].kind;
        depth += is_push(k) ? 1 : is_pop(k) ? -1u : 0;
    }
    return i;
}

bool covers(const UiRect& outer, const UiRect& inner) {
    return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

// A backdrop copies what lies under it and up to three blur radii around;
// outside the damage that would be last frame's pixels, so a damage that
// meets a backdrop's reach grows to hold all of it. One growth can reach
// another backdrop, hence the repeat until nothing grows. Each backdrop
// grows it once at most, which bounds the passes even if float rounding
// leaves a union a hair short of covering.
UiRect grow_for_backdrops(UiRect damage, const DisplayList* list, const UiRect* bounds) {
    for (uint32_t pass = 0, grew = 1; grew && list && pass <= list->count; ++pass) {
        grew = 0;
        for (uint32_t i = 0; i < list->count; ++i) {
            const DisplayItem& item = list->items[i];
            if (item.kind != UI_ITEM_BACKDROP) continue;
            const BackdropFields& f = item.backdrop;
            const float m = filter_blur_margin(f.filters, f.count);
            const UiRect b = bounds[i];
            if (!(b.width > 0) || !(b.height > 0)) continue;
            const UiRect reach{b.x - m, b.y - m, b.width + 2 * m, b.height + 2 * m};
            // Skips backdrops the damage does not reach and those it already holds, so a pass that
            // changes nothing ends the loop.
            if (culled(reach, damage) || covers(damage, reach)) continue;
            damage = rect_union(damage, reach);
            grew = 1;
        }
    }
    return damage;
}

bool dirty_empty(const DirtyRect& d) { return d.right <= d.left || d.bottom <= d.top; }

// Takes a rectangle from device px to the units of the damage: 30 px at scale 1.5 is 20. An empty
// one is left out, as a union with it would stretch the damage to the origin.
UiRect grow(UiRect damage, const DirtyRect& d, float scale) {
    if (dirty_empty(d)) return damage;
    return rect_union(damage, UiRect{d.left / scale, d.top / scale, (d.right - d.left) / scale,
                                     (d.bottom - d.top) / scale});
}

// Rounds outwards and cuts to the buffer: x 10.2 with width 5 at scale 2 covers 20 to 31. Negative
// edges become 0 before the conversion, which would be undefined for them.
DirtyRect device_rect(const UiRect& d, const UiRenderer* r) {
    const float s = r->scale;
    const float right = std::min(std::ceil((d.x + d.width) * s), float(r->width));
    const float bottom = std::min(std::ceil((d.y + d.height) * s), float(r->height));
    const float left = d.x > 0 ? std::floor(d.x * s) : 0;
    const float top = d.y > 0 ? std::floor(d.y * s) : 0;
    if (right <= left || bottom <= top) return DirtyRect{};
    return DirtyRect{uint32_t(left), uint32_t(top), uint32_t(right), uint32_t(bottom)};
}

}  // namespace

// Sizes below 1 become 1, so that an empty window still gets a valid buffer. On failure the result
// is null and the last error is set.
UiRenderer* renderer_create(int32_t width, int32_t height, float scale) {
    auto* r = new (std::nothrow) UiRenderer;
    if (!r) {
        set_last_error("out of memory");
        return nullptr;
    }
    r->width = width > 0 ? width : 1;
    r->height = height > 0 ? height : 1;
    r->scale = scale;
    if (!bind_back_buffer(r)) {
        delete r;
        set_last_error("out of memory");
        return nullptr;
    }
    return r;
}

void renderer_destroy(UiRenderer* renderer) {
    if (renderer) filter_cache_clear(&renderer->filters);
    delete renderer;
}

void renderer_resize(UiRenderer* renderer, int32_t width, int32_t height) {
    if (!renderer) return;
    width = width > 0 ? width : 1;
    height = height > 0 ? height : 1;
    // The same size keeps the buffer and its pixels, so partial frames can go on.
    if (width == renderer->width && height == renderer->height) return;
    renderer->width = width;
    renderer->height = height;
    // A failure leaves no buffer, so the next frame reports a lost target.
    bind_back_buffer(renderer);
}

void renderer_set_scale(UiRenderer* renderer, float scale) {
    if (!renderer || renderer->scale == scale) return;
    renderer->scale = scale;
    // The pixels in the buffer were drawn at the old scale, so a partial frame on top would mix
    // the two.
    renderer->force_full = true;
    // Blur kernels are in device pixels.
    filter_cache_clear(&renderer->filters);
}

int renderer_is_occluded(const UiRenderer* renderer) { return renderer && renderer->occluded ? 1 : 0; }

const QImage* renderer_back_buffer(const UiRenderer* renderer) {
    return renderer && !renderer->buffer.isNull() ? &renderer->buffer : nullptr;
}

// Returns 0 when there is no buffer to draw into and 1 otherwise, even if nothing had to be drawn.
// A null damage_in asks for a full frame. presented is emptied first, so it stays empty on the
// early returns.
int renderer_render(UiRenderer* renderer, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color,
                    const UiRect* damage_in, const UiRect* bounds, DirtyRect* presented) {
    if (presented) *presented = DirtyRect{};
    UiRenderer* r = renderer;
    if (!r || r->buffer.isNull()) return 0;
    bool full = damage_in == nullptr;
    // Tested before the damage, so a frame that must be full is drawn even when the damage is
    // empty.
    if (r->force_full) {
        r->force_full = false;
        full = true;
    } else if (!full && (!(damage_in->width > 0) || !(damage_in->height > 0))) {
        return 1;
    }
    UiRect damage{0, 0, 0, 0};
    // Adds what the last two frames changed, then lets backdrops widen the result; backdrops come
    // last because the added parts can reach them too.
    if (!full) damage = grow(grow(*damage_in, r->last, r->scale), r->previous, r->scale);
    if (!full && bounds) damage = grow_for_backdrops(damage, list, bounds);

    {
        // On the heap, as the fixed stacks inside make it large.
        auto frame = std::make_unique<Frame>();
        frame->r = r;
        frame->atoms = atoms;
        if (!full) frame->damage = &damage;
        frame->begin_target(nullptr, QPoint(0, 0), 1);
        if (!full) {
            const float l = std::floor(damage.x), t = std::floor(damage.y);
            DisplayItem clip{};
            clip.kind = UI_ITEM_PUSH_CLIP;
            clip.clip = ClipFields{l, t, std::ceil(damage.x + damage.width) - l, std::ceil(damage.y + damage.height) - t,
                                   {0, 0, 0, 0}};
            // Becomes the first clip entry, below those of the list, and limits the clearing and
            // drawing on the back buffer to the damage.
            frame->push(0, clip);
        }
        QPainter& base = frame->painter();
        base.save();
        base.setWorldTransform(QTransform());
        // Replaces the pixels instead of blending, so a translucent clear colour does not pile up
        // on the last frame.
        base.setCompositionMode(QPainter::CompositionMode_Source);
        base.fillRect(r->buffer.rect(), to_qcolor(clear_color));
        base.restore();

        const bool cull = !full && bounds;
        // Items up to this index belong to a group drawn whole.
        uint32_t whole_until = 0;
        bool whole = false;
        for (uint32_t i = 0; list && i < list->count; ++i) {
            const DisplayItem& item = list->items[i];
            if (whole && i > whole_until) whole = false;
            // Pops are never skipped by themselves: a push that was drawn needs its pop, and a
            // skipped push takes its pop with it.
            if (cull && !whole && !is_pop(item.kind) && culled(bounds[i], damage)) {
                // A culled push skips its whole group up to its matching pop.
                if (is_push(item.kind)) i = matching_pop(list, i);
                continue;
            }
            if (cull && !whole && item.kind == UI_ITEM_PUSH_FILTER && filter_reads_around(item.filter)) {
                // Bounds are not tested again until the group's pop, so the effects get their full
                // input.
                whole = true;
                whole_until = matching_pop(list, i);
            }
            frame->draw(item);
        }
        // Layers go first, since an open one would keep pop from closing the clips below its
        // floor.
        frame->discard_filter_layers();
        while (frame->clip_depth || frame->clip_overflow) frame->pop();
        frame->targets[0]->painter.end();
    }

    DirtyRect dirty{0, 0, uint32_t(r->width), uint32_t(r->height)};
    DirtyRect own = dirty;
    if (!full) {
        dirty = device_rect(damage, r);
        // The damage lay outside the buffer. The record of the last frames is left as it was.
        if (dirty_empty(dirty)) return 1;
        own = device_rect(*damage_in, r);
    }
    // What this frame itself changed, not the grown rectangle: storing that
    // would make every later partial frame as large as the last full one.
    r->previous = r->last;
    r->last = own;
    r->occluded = false;
    if (presented) *presented = dirty;
    return 1;
}

}  // namespace varnikui
