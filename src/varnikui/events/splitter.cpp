/*
 * Lets the pointer resize columns by rewriting the width in panels' style attributes. splitter_at
 * finds the panel edge under the pointer, splitter_begin_drag stores the container, panel index
 * and starting values on the document, and each move computes a width from them.
 * splitter_set_width then applies it to the same panel index in sibling rows. Panels are addressed
 * by index among the displayed element children, so the functions here must count them alike.
 * Ending a drag sends a resize event to the panel.
 */
#include "events/splitter.hpp"

#include <algorithm>
#include <cstring>

#include "css/keywords.hpp"
#include "css/lengths.hpp"
#include "css/values.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "varnikui/events.hpp"

namespace varnikui {
namespace {

constexpr size_t STYLE_CAPACITY = 512;
// Leaves 41 of the 512 bytes for the new declarations. Their fixed text takes 18, so 23 remain for
// the number.
constexpr size_t KEPT_LIMIT = 471;

// A panel: an element child that layout shows.
bool is_panel(const UiNode* n) { return n->kind == NODE_ELEMENT && layout_is_displayed(n); }

// Children that are hidden or not elements do not use up an index. Returns null when there are too
// few panels.
UiNode* nth_panel(UiNode* container, uint32_t index) {
    for (UiNode* c = container->first_child; c; c = c->next_sibling) {
        if (!is_panel(c)) continue;
        if (index-- == 0) return c;
    }
    return nullptr;
}

bool is_column_container(const UiNode* n) {
    size_t length;
    const char* v = get_attribute(n, "data-resize", 11, &length);
    return v && length == 3 && std::memcmp(v, "col", 3) == 0;
}

bool has_element_child(const UiNode* n) {
    for (const UiNode* c = n->first_child; c; c = c->next_sibling)
        if (c->kind == NODE_ELEMENT) return true;
    return false;
}

// Compares the full name before the colon, without trailing blanks, so "min-width" and "flex-grow"
// are kept.
bool is_replaced_property(const char* decl, size_t length) {
    const char* colon = static_cast<const char*>(std::memchr(decl, ':', length));
    size_t n = colon ? static_cast<size_t>(colon - decl) : length;
    while (n > 0 && (decl[n - 1] == ' ' || decl[n - 1] == '\t' || decl[n - 1] == '\n')) --n;
    return (n == 5 && std::memcmp(decl, "width", 5) == 0) || (n == 4 && std::memcmp(decl, "flex", 4) == 0);
}

// Takes a border-box width and rebuilds the style attribute with it, keeping the other
// declarations that fit.
void write_panel_width(UiNode* panel, float width) {
    if (panel->style && panel->style->box_sizing != KW_BORDER_BOX && panel->box) {
        const LayoutBox* b = panel->box;
        // Without border-box sizing, the CSS width excludes padding and border. A 200 px panel
        // with 8 px padding and 1 px border on each side is written as 182.
        width = std::max(0.0f, width - b->padding[1] - b->padding[3] - b->border[1] - b->border[3]);
    }
    char style[STYLE_CAPACITY];
    size_t used = 0;
    size_t old_length = 0;
    const char* old = get_attribute(panel, "style", 5, &old_length);
    for (size_t i = 0; old && i < old_length;) {
        size_t stop = i;
        while (stop < old_length && old[stop] != ';') ++stop;
        size_t from = i;
        while (from < stop && (old[from] == ' ' || old[from] == '\t' || old[from] == '\n')) ++from;
        const size_t n = stop - from;
        i = stop + 1;
        if (n == 0 || is_replaced_property(old + from, n)) continue;
        if (used + n + 1 > KEPT_LIMIT) break;
        std::memcpy(style + used, old + from, n);
        used += n;
        style[used++] = ';';
    }
    used += format_splitter_width(style + used, sizeof style - used, width);
    set_attribute(panel, "style", 5, style, used);
}

}  // namespace

// Returns 0 when the text does not fit. The length leaves out any terminator.
size_t format_splitter_width(char* out, size_t capacity, float width) {
    constexpr char suffix[] = ";flex:none";
    const size_t used = append_px(out, capacity, 0, "width:", width);
    if (used == 0 || used + sizeof suffix - 1 > capacity) return 0;
    std::memcpy(out + used, suffix, sizeof suffix - 1);
    return used + sizeof suffix - 1;
}

// Searches upwards from the hovered node, so doc->hover must match the point. An edge at 300
// answers from 296 to 304, and the first panel that matches wins.
UiNode* splitter_at(UiDocument* doc, float x, float y, uint32_t* index) {
    *index = 0;
    UiNode* container = doc ? doc->hover : nullptr;
    while (container && !(container->kind == NODE_ELEMENT && is_column_container(container)))
        container = container->parent;
    if (!container || !container->box) return nullptr;
    UiRect area;
    node_absolute_rect(&area, container);
    if (y < area.y || y > area.y + area.height) return nullptr;
    uint32_t i = 0;
    for (UiNode* c = container->first_child; c; c = c->next_sibling) {
        if (!is_panel(c)) continue;
        if (c->box) {
            UiRect r;
            node_absolute_rect(&r, c);
            const float edge = r.x + r.width;
            if (x >= edge - SPLITTER_REACH && x <= edge + SPLITTER_REACH) {
                *index = i;
                return container;
            }
        }
        // Panels without a box are counted too, to stay in step with nth_panel.
        ++i;
    }
    return nullptr;
}

int splitter_begin_drag(UiDocument* doc, float x, float y) {
    uint32_t index;
    UiNode* container = splitter_at(doc, x, y, &index);
    UiNode* panel = container ? nth_panel(container, index) : nullptr;
    if (!panel || !panel->box) return 0;
    doc->splitter_drag = container;
    doc->splitter_panel = index;
    doc->splitter_start_x = x;
    doc->splitter_start_width = panel->box->width;
    return 1;
}

void splitter_drag_move(UiDocument* doc, float x) {
    UiNode* container = doc->splitter_drag;
    if (!container) return;
    UiNode* panel = nth_panel(container, doc->splitter_panel);
    // The panel went away during the drag, so the drag ends without an event.
    if (!panel) {
        doc->splitter_drag = nullptr;
        return;
    }
    float minimum = SPLITTER_MIN_WIDTH;
    const CssLength& min_width = panel->style->min_width;
    if (min_width.unit == UNIT_PX && min_width.value > minimum) minimum = min_width.value;
    // Works from the starting values and not the last move, so clamping leaves no drift. From x
    // 300 and width 200, moving to 340 gives 240, moving to 100 gives the minimum of 16, and going
    // back to 340 gives 240 again.
    const float width = std::max(minimum, doc->splitter_start_width + x - doc->splitter_start_x);
    splitter_set_width(container, doc->splitter_panel, width);
}

void splitter_end_drag(UiDocument* doc) {
    UiNode* container = doc->splitter_drag;
    if (!container) return;
    // Cleared before the dispatch, so a handler sees no drag in progress.
    doc->splitter_drag = nullptr;
    if (UiNode* panel = nth_panel(container, doc->splitter_panel)) {
        UiEvent event;
        init_event(&event, UI_EVENT_RESIZE, panel);
        dispatch_event(&event);
    }
}

void splitter_set_width(UiNode* container, uint32_t index, float width) {
    if (!container) return;
    UiNode* parent = container->parent;
    // A container without a parent element has no sibling rows, so it changes alone.
    if (!parent || parent->kind != NODE_ELEMENT) {
        if (UiNode* panel = nth_panel(container, index)) write_panel_width(panel, width);
        return;
    }
    // Rows that share the columns change together.
    for (UiNode* row = parent->first_child; row; row = row->next_sibling) {
        if (row->kind != NODE_ELEMENT || !has_element_child(row)) continue;
        if (UiNode* panel = nth_panel(row, index)) write_panel_width(panel, width);
    }
}

}  // namespace varnikui
