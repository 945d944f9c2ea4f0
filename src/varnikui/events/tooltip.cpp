// The tooltip: an element's "title" shown near the pointer after the host's
// delay timer fires, kept inside the viewport.
#include "css/lengths.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/hit_test.hpp"
#include "events/popups.hpp"
#include "layout/layout.hpp"

namespace varnikui {
namespace {

constexpr size_t STYLE_CAPACITY = 64;
constexpr float OFFSET_X = 12;
constexpr float OFFSET_Y = 20;
constexpr float GAP_ABOVE = 8;

// An empty title counts as none, so the search for a target goes on to the ancestors.
const char* title_of(const UiNode* element, size_t* length) {
    *length = 0;
    const char* title = get_attribute(element, "title", 5, length);
    return title && *length > 0 ? title : nullptr;
}

UiRect rect_of(const UiNode* n) {
    UiRect r{};
    if (n && n->box) node_absolute_rect(&r, n);
    return r;
}

}  // namespace

// Picks the nearest element with a title, from the hovered node upwards, and marks its tooltip as
// pending.
void update_tooltip_target(UiDocument* doc, UiNode* p) {
    if (!doc) return;
    UiNode* t = p;
    size_t length;
    while (t && !(t->kind == NODE_ELEMENT && title_of(t, &length))) t = t->parent;
    if (t && t->kind != NODE_ELEMENT) t = nullptr;
    // Moving between children of the same target must not restart the delay.
    if (t == doc->tooltip_target && (doc->tooltip || doc->tooltip_pending)) return;
    // Comes before the new state is set, because it clears the pending flag.
    hide_tooltip(doc);
    doc->tooltip_target = t;
    doc->tooltip_pending = t != nullptr;
    // The frame that follows switches the host's delay timer on.
    if (t && doc->request_frame) doc->request_frame(doc, doc->request_frame_user);
}

void show_tooltip(UiDocument* doc) {
    if (!doc) return;
    doc->tooltip_pending = 0;
    UiNode* target = doc->tooltip_target;
    size_t length;
    const char* title = target ? title_of(target, &length) : nullptr;
    if (!title || !doc->body || doc->tooltip) return;
    UiNode* tip = create_element(doc, "div", 3);
    if (!tip) return;
    if (class_add(tip, "ui-tooltip", 10) != UI_OK || set_text_content(tip, title, length) != UI_OK ||
        append_child(doc->body, tip) != UI_OK) {
        node_remove(tip);
        return;
    }
    doc->tooltip = tip;
    // The tip's size is known after layout, and the placement below needs it.
    document_ensure_layout(doc);
    const UiRect t = rect_of(tip);
    const UiRect b = rect_of(doc->body);
    float left = doc->pointer_x + OFFSET_X;
    // At pointer x 700, a 150 px tip in an 800 px viewport would end at 862, so it moves left to
    // 650.
    if (left + t.width > doc->viewport_width) left = doc->viewport_width - t.width;
    float top = doc->pointer_y + OFFSET_Y;
    // With no room below, the tip goes above the pointer: at y 590 with height 24 in a 600 px
    // viewport, its top is 558.
    if (top + t.height > doc->viewport_height) top = doc->pointer_y - t.height - GAP_ABOVE;
    // These clamps come last, so a tip larger than the viewport keeps its top left corner in view.
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    char style[STYLE_CAPACITY];
    // The position so far is in view coordinates; the style is written relative to the body's
    // corner.
    size_t used = append_px(style, sizeof style, 0, "left:", left - b.x);
    used = append_px(style, sizeof style, used, ";top:", top - b.y);
    set_attribute(tip, "style", 5, style, used);
}

// Leaves tooltip_target set. With no tooltip shown or pending, the next update for the same target
// starts the delay again.
void hide_tooltip(UiDocument* doc) {
    if (!doc) return;
    UiNode* tip = doc->tooltip;
    doc->tooltip = nullptr;
    doc->tooltip_pending = 0;
    if (tip) node_remove(tip);
}

// Changes the text in place while this element's tooltip is up and still has a title; in other
// cases it hides the tooltip and cancels a pending one.
void refresh_tooltip_text(UiNode* element) {
    if (!element) return;
    UiDocument* doc = element->document;
    size_t length;
    const char* title = title_of(element, &length);
    if (doc->tooltip && element == doc->tooltip_target && title)
        set_text_content(doc->tooltip, title, length);
    else
        hide_tooltip(doc);
}

}  // namespace varnikui
