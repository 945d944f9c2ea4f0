/*
 * Works out how far an element can scroll and where its scrollbars lie, and moves its offsets for
 * programs, scrollbar presses and drags. Nearly everything starts from scroll_metrics, which reads
 * the element's current box; scroll_into_view brings the layout up to date itself, the other
 * functions use the boxes as they stand. Moves go through node_scroll_to, which clamps, requests a
 * repaint and raises the scroll event, while node_clamp_scroll corrects stored offsets silently. A
 * press on a thumb leaves the drag state in the document, where scrollbar_drag_move picks it up.
 * In rtl the horizontal offset runs from -max_x to 0.
 */
#include "events/scroll.hpp"

#include <algorithm>

#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/hit_test.hpp"
#include "events/popups.hpp"
#include "layout/box.hpp"
#include "style/computed_style.hpp"
#include "varnikui/events.hpp"

namespace varnikui {
namespace {

bool is_rtl(const UiNode* element) { return element->style && element->style->direction == KW_RTL; }

bool is_inside(const UiNode* node, const UiNode* ancestor) {
    for (; node; node = node->parent)
        if (node == ancestor) return true;
    return false;
}

}  // namespace

// The root scrolls whatever its style says; other elements need overflow auto or scroll.
int node_is_scroll_container(const UiNode* element) {
    if (!element || element->kind != NODE_ELEMENT) return 0;
    if (element->document->root == element) return 1;
    const ComputedStyle* style = element->style;
    return style && (style->overflow == KW_AUTO || style->overflow == KW_SCROLL);
}

// Returns 0 with all of *m zero when nothing can scroll. Callers that ignore the result rely on
// this: their clamping then brings the offsets to 0. Scrollbars lie over the content, so their
// size is not taken off the client area.
int scroll_metrics(const UiNode* element, ScrollMetrics* m) {
    *m = ScrollMetrics{};
    if (!node_is_scroll_container(element) || !element->box) return 0;
    const LayoutBox* b = element->box;
    ScrollMetrics r{};
    if (element == element->document->root) {
        r.raw_client_width = element->document->viewport_width;
        r.raw_client_height = element->document->viewport_height;
        // The root's client area is the view, expressed relative to the root's own box, hence the
        // negated position.
        r.client_left = -b->x;
        r.client_top = -b->y;
        r.content_width = b->x + b->width + b->margin[1];
        r.content_height = b->y + b->height + b->margin[2];
    } else {
        r.raw_client_width = b->width - b->border[1] - b->border[3];
        r.raw_client_height = b->height - b->border[0] - b->border[2];
        r.client_left = b->border[3];
        r.client_top = b->border[0];
        r.content_width = b->content_width + b->padding[1] + b->padding[3];
        r.content_height = b->content_height + b->padding[0] + b->padding[2];
    }
    r.client_width = std::max(0.0f, r.raw_client_width);
    r.client_height = std::max(0.0f, r.raw_client_height);
    r.content_width = std::max(r.content_width, r.client_width);
    r.content_height = std::max(r.content_height, r.client_height);
    r.max_x = r.content_width - r.client_width;
    r.max_y = r.content_height - r.client_height;
    // Overflow under half a pixel counts as none, so rounding in the layout brings up no
    // scrollbar.
    if (r.max_x < 0.5f) r.max_x = 0;
    if (r.max_y < 0.5f) r.max_y = 0;
    if (r.max_x == 0 && r.max_y == 0) return 0;

    const bool rtl = is_rtl(element);
    const bool vertical = r.max_y > 0;
    const bool horizontal = r.max_x > 0;
    if (vertical) {
        const float track_x = rtl ? r.client_left : r.client_left + r.client_width - SCROLLBAR_SIZE;
        r.vertical_track = {track_x, r.client_top, SCROLLBAR_SIZE, r.client_height};
        // The thumb's share of the track is the visible share of the content, at least 20 px
        // unless the track is shorter. With client height 104, content 208 and no horizontal bar,
        // length is 100 and the thumb 50; at scroll_y 52 of 104 it starts 2 + 25 = 27 below
        // client_top.
        const float length = r.client_height - 4 - (horizontal ? SCROLLBAR_SIZE : 0);
        const float thumb = std::min(length, std::max(20.0f, length * r.client_height / r.content_height));
        const float y = r.client_top + 2 + (length - thumb) * element->scroll_y / r.max_y;
        r.vertical_thumb = {track_x + 2, y, 6, thumb};
    }
    if (horizontal) {
        r.horizontal_track = {r.client_left, r.client_top + r.client_height - SCROLLBAR_SIZE, r.client_width,
                              SCROLLBAR_SIZE};
        const float length = r.client_width - 4 - (vertical ? SCROLLBAR_SIZE : 0);
        const float thumb = std::min(length, std::max(20.0f, length * r.client_width / r.content_width));
        // Shifts the rtl range to start at 0: with max_x 100, an offset of -30 becomes 70.
        const float s = rtl ? element->scroll_x + r.max_x : element->scroll_x;
        const float x = r.client_left + 2 + (rtl && vertical ? SCROLLBAR_SIZE : 0) + (length - thumb) * s / r.max_x;
        r.horizontal_thumb = {x, r.client_top + r.client_height - 8, thumb, 6};
    }
    *m = r;
    return 1;
}

void clamp_scroll_offsets(const UiNode* element, const ScrollMetrics* m, float* x, float* y) {
    const float min_x = is_rtl(element) ? -m->max_x : 0;
    *x = std::clamp(*x, min_x, min_x + m->max_x);
    *y = std::clamp(*y, 0.0f, m->max_y);
}

void node_clamp_scroll(UiNode* element) {
    // Offsets of 0 are in range for either direction, so the metrics can be skipped.
    if (!element || (element->scroll_x == 0 && element->scroll_y == 0)) return;
    ScrollMetrics m;
    scroll_metrics(element, &m);
    clamp_scroll_offsets(element, &m, &element->scroll_x, &element->scroll_y);
}

void node_scroll_to(UiNode* element, float x, float y) {
    if (!node_is_scroll_container(element) || !element->box) return;
    ScrollMetrics m;
    scroll_metrics(element, &m);
    clamp_scroll_offsets(element, &m, &x, &y);
    // Compared after clamping, so a push against the end of the range raises no event.
    if (x == element->scroll_x && y == element->scroll_y) return;
    element->scroll_x = x;
    element->scroll_y = y;
    node_invalidate(element, UI_DIRTY_REPAINT);
    UiDocument* doc = element->document;
    // The list was placed from the select's position when it opened, so scrolling elsewhere closes
    // it; scrolling within the list does not.
    if (doc->select_popup && !is_inside(element, doc->select_popup)) close_select_popup(doc);
    UiEvent event;
    init_event(&event, UI_EVENT_SCROLL, element);
    dispatch_event(&event);
}

UiNode* find_scroll_container(UiNode* element, float dx, float dy) {
    // Picks the nearest element, itself included, that can still move in each direction asked for.
    // One already at its end is passed over, so the scroll goes on to an outer container.
    for (UiNode* q = element; q; q = q->parent) {
        if (q->kind != NODE_ELEMENT || !node_is_scroll_container(q)) continue;
        ScrollMetrics m;
        if (!scroll_metrics(q, &m)) continue;
        const float min_x = is_rtl(q) ? -m.max_x : 0;
        if (dy < 0 && !(q->scroll_y > 0)) continue;
        if (dy > 0 && !(q->scroll_y < m.max_y)) continue;
        if (dx < 0 && !(q->scroll_x > min_x)) continue;
        if (dx > 0 && !(q->scroll_x < min_x + m.max_x)) continue;
        return q;
    }
    return nullptr;
}

void scroll_frame_origin(const UiNode* element, float* x, float* y) {
    UiRect r;
    node_absolute_rect(&r, element);
    *x = r.x;
    *y = r.y;
    // Adding the offsets back keeps the root's frame still while its content scrolls.
    if (element == element->document->root) {
        *x += element->scroll_x;
        *y += element->scroll_y;
    }
}

namespace {

// The shift that brings [start, start + size) into [low, low + room): the
// start when it does not fit.
float reveal_shift(float start, float size, float low, float room) {
    // With low 0 and room 100, an item at 90 of size 30 shifts by 20, just enough to show its end.
    if (start < low) return start - low;
    if (start + size > low + room) return size > room ? start - low : start + size - (low + room);
    return 0;
}

}  // namespace

void scroll_into_view(UiNode* element) {
    if (!element || element->kind != NODE_ELEMENT) return;
    document_ensure_layout(element->document);
    if (!element->box) return;
    // Works from the innermost container outwards. The element's rectangle is read anew each time,
    // because the scroll before may have moved it.
    for (UiNode* q = element->parent; q; q = q->parent) {
        if (q->kind != NODE_ELEMENT) continue;
        ScrollMetrics m;
        if (!scroll_metrics(q, &m)) continue;
        UiRect a;
        node_absolute_rect(&a, element);
        float qx, qy;
        scroll_frame_origin(q, &qx, &qy);
        const bool vertical = m.max_y > 0;
        const bool horizontal = m.max_x > 0;
        // In rtl the vertical bar covers the left edge, so the visible range starts after it.
        const float gutter = is_rtl(q) && vertical ? SCROLLBAR_SIZE : 0;
        const float dy = reveal_shift(a.y, a.height, m.client_top + qy,
                                      m.client_height - (horizontal ? SCROLLBAR_SIZE : 0));
        const float dx = reveal_shift(a.x, a.width, m.client_left + qx + gutter,
                                      m.client_width - (vertical ? SCROLLBAR_SIZE : 0));
        if (dx != 0 || dy != 0) node_scroll_to(q, q->scroll_x + dx, q->scroll_y + dy);
    }
}

namespace {

bool in_rect(const UiRect& r, float x, float y) {
    // The right and bottom edges are excluded, so rectangles that touch never both claim a point.
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace

namespace {

// On the thumb a drag starts (axis 0 vertical, 1 horizontal); elsewhere on
// the track the offset moves a page towards the point.
int press_bar(UiNode* element, const UiRect& track, const UiRect& thumb, float lx, float ly, uint8_t axis,
              float page) {
    if (!in_rect(track, lx, ly)) return 0;
    const float along = axis == 0 ? ly : lx;
    const float thumb_start = axis == 0 ? thumb.y : thumb.x;
    if (in_rect(thumb, lx, ly)) {
        UiDocument* doc = element->document;
        doc->scrollbar_drag = element;
        doc->scrollbar_drag_axis = axis;
        // Remembers where on the thumb the press landed, so that the thumb does not jump when the
        // drag begins.
        doc->scrollbar_grab_offset = along - thumb_start;
        return 1;
    }
    const float step = along < thumb_start ? -page : page;
    node_scroll_to(element, element->scroll_x + (axis == 1 ? step : 0), element->scroll_y + (axis == 0 ? step : 0));
    return 1;
}

}  // namespace

int scrollbar_press(UiNode* element, float x, float y) {
    ScrollMetrics m;
    if (!element || !scroll_metrics(element, &m)) return 0;
    float ox, oy;
    scroll_frame_origin(element, &ox, &oy);
    const float lx = x - ox;
    const float ly = y - oy;
    // The tracks overlap in a corner when both bars show; the vertical one is asked first and wins
    // there. A page is 0.9 of the client size, which keeps some of the old content in view.
    if (m.max_y > 0 && press_bar(element, m.vertical_track, m.vertical_thumb, lx, ly, 0, 0.9f * m.client_height))
        return 1;
    return m.max_x > 0 && press_bar(element, m.horizontal_track, m.horizontal_thumb, lx, ly, 1, 0.9f * m.client_width);
}

void scrollbar_drag_move(UiDocument* doc, float x, float y) {
    UiNode* element = doc ? doc->scrollbar_drag : nullptr;
    ScrollMetrics m;
    if (!element || !scroll_metrics(element, &m)) return;
    float ex, ey;
    scroll_frame_origin(element, &ex, &ey);
    const float grab = doc->scrollbar_grab_offset;
    if (doc->scrollbar_drag_axis == 0) {
        // Reverses the thumb formula of scroll_metrics. In its example room is 50; a thumb grabbed
        // 13 px in and held at 40 gives (40 - 2 - 13) / 50 = 0.5, so scroll_y is 52. Pointers
        // beyond the track give fractions outside 0 to 1, which node_scroll_to clamps.
        const float room = m.client_height - 4 - (m.max_x > 0 ? SCROLLBAR_SIZE : 0) - m.vertical_thumb.height;
        const float fraction = room > 0 ? (y - ey - m.client_top - 2 - grab) / room : 0;
        node_scroll_to(element, element->scroll_x, fraction * m.max_y);
    } else {
        const bool rtl = is_rtl(element);
        const float gutter = rtl && m.max_y > 0 ? SCROLLBAR_SIZE : 0;
        const float room = m.client_width - 4 - (m.max_y > 0 ? SCROLLBAR_SIZE : 0) - m.horizontal_thumb.width;
        float fraction = room > 0 ? (x - ex - m.client_left - gutter - 2 - grab) / room : 0;
        // Maps the track's left end to -max_x and its right end to 0.
        if (rtl) fraction -= 1;
        node_scroll_to(element, fraction * m.max_x, element->scroll_y);
    }
}

}  // namespace varnikui
