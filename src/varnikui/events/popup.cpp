// The drop-down list of a select: one row per option, placed below the
// select, above it when it fits only there, else cut to whole rows, and
// moved sideways to lie inside the view.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "css/keywords.hpp"
#include "css/lengths.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/hit_test.hpp"
#include "events/input.hpp"
#include "events/popups.hpp"
#include "events/scroll.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "varnikui/events.hpp"

namespace varnikui {
namespace {

constexpr size_t STYLE_CAPACITY = 128;
constexpr float WHEEL_PX = 100;

bool inside(const UiNode* n, const UiNode* ancestor) {
    for (; n; n = n->parent)
        if (n == ancestor) return true;
    return false;
}

// Text children are skipped. The wheel step and the fitted height take this row's height for all
// rows.
UiNode* first_row(UiNode* popup) {
    for (UiNode* c = popup ? popup->first_child : nullptr; c; c = c->next_sibling)
        if (c->kind == NODE_ELEMENT) return c;
    return nullptr;
}

UiRect rect_of(const UiNode* n) {
    UiRect r{};
    if (n && n->box) node_absolute_rect(&r, n);
    return r;
}

// left and top count from the body's rectangle, not from the view, hence the b.x and b.y terms in
// open_select_popup.
struct Placement {
    float left;
    float top;
    float min_width;
    float max_height;  // < 0: none
    bool rtl;
};

// Replaces the whole style attribute, so each call must pass the full placement, not just what
// changed. The direction is spelled out because the list hangs under body and would not inherit it
// from the select.
void write_style(UiNode* popup, const Placement& p) {
    char style[STYLE_CAPACITY];
    size_t used = append_px(style, sizeof style, 0, "left:", p.left);
    used = append_px(style, sizeof style, used, ";top:", p.top);
    used = append_px(style, sizeof style, used, ";min-width:", p.min_width);
    if (p.max_height >= 0) used = append_px(style, sizeof style, used, ";max-height:", p.max_height);
    const char* direction = p.rtl ? ";direction:rtl" : ";direction:ltr";
    const size_t length = std::strlen(direction);
    if (used + length <= sizeof style) {
        std::memcpy(style + used, direction, length);
        used += length;
    }
    set_attribute(popup, "style", 5, style, used);
}

// Returns a finished row or null; a row that fails halfway is removed here, so the caller has
// nothing to release. The row keeps no link to its option: option_of_row finds it again by
// position.
UiNode* make_row(UiDocument* doc, UiNode* option, UiNode* chosen) {
    UiNode* row = create_element(doc, "div", 3);
    if (!row) return nullptr;
    bool made = class_add(row, "ui-select-option", 16) == UI_OK &&
                (option != chosen || class_add(row, "active", 6) == UI_OK) &&
                (!(option->state & UI_STATE_DISABLED) || set_attribute(row, "disabled", 8, "", 0) == UI_OK);
    // The text lives in the document's scratch buffer, which the calls above use too.
    size_t length = 0;
    const char* text = made ? get_text_content(option, &length) : nullptr;
    if (!made || !text || (length > 0 && set_text_content(row, text, length) != UI_OK)) {
        node_remove(row);
        return nullptr;
    }
    return row;
}

// The option whose row stands at the same index among the list's rows.
UiNode* option_of_row(UiDocument* doc, UiNode* row) {
    // Only elements count, to match the one row per option that open_select_popup adds. Rows and
    // options must keep the same order while the list is open.
    int32_t index = 0;
    for (UiNode* c = doc->select_popup->first_child; c && c != row; c = c->next_sibling)
        if (c->kind == NODE_ELEMENT) ++index;
    return doc->popup_select ? nth_option(doc->popup_select, index) : nullptr;
}

// The other rows lose the class in the same pass, so at most one is active afterwards;
// popup_active_row returns the first it finds.
void mark_active(UiNode* popup, UiNode* row) {
    for (UiNode* c = popup->first_child; c; c = c->next_sibling) {
        if (c->kind != NODE_ELEMENT) continue;
        if (c == row)
            class_add(c, "active", 6);
        else
            class_remove(c, "active", 6);
    }
}

}  // namespace

// The list's size is known only after a layout, so it is attached, measured and then corrected.
// Height is fitted last, because a sideways move can change the width and with it the height.
void open_select_popup(UiDocument* doc, UiNode* select) {
    if (!doc) return;
    close_select_popup(doc);
    if (!doc->body || !select || select->kind != NODE_ELEMENT || in_disabled_chain(select)) return;
    UiNode* popup = create_element(doc, "div", 3);
    if (!popup) return;
    if (class_add(popup, "ui-select-popup", 15) != UI_OK) {
        node_remove(popup);
        return;
    }
    UiNode* chosen = selected_option(select);
    for (int32_t i = 0;; ++i) {
        UiNode* option = nth_option(select, i);
        if (!option) break;
        UiNode* row = make_row(doc, option, chosen);
        if (!row) break;  // a partial list rather than none
        append_child(popup, row);
    }
    if (append_child(doc->body, popup) != UI_OK) {
        node_remove(popup);
        return;
    }
    doc->select_popup = popup;
    doc->popup_select = select;

    document_ensure_layout(doc);
    const UiRect s = rect_of(select);
    const UiRect b = rect_of(doc->body);
    Placement place{s.x - b.x, s.y - b.y + s.height, s.width, -1,
                    select->style && select->style->direction == KW_RTL};
    write_style(popup, place);

    document_ensure_layout(doc);
    UiRect p = rect_of(popup);
    const float below = doc->viewport_height - (s.y + s.height);
    // In rtl the right edges line up: a 140 px list on a 100 px select moves left by 40.
    if (place.rtl) place.left += s.width - p.width;
    bool moved = place.rtl && p.width > s.width;
    // A list wider than the room to its side is moved back inside the view;
    // its width may grow once it has more room, hence the second look.
    for (int pass = 0; pass < 2; ++pass) {
        const float right = b.x + place.left + p.width;
        // In a 400 px view, a 100 px list wanted at 350 goes to 300. One wider than the view
        // starts at 0.
        const float inside_left = std::max(0.0f, std::min(b.x + place.left, doc->viewport_width - p.width));
        if (inside_left == b.x + place.left && right <= doc->viewport_width) break;
        place.left = inside_left - b.x;
        moved = true;
        write_style(popup, place);
        document_ensure_layout(doc);
        p = rect_of(popup);
    }
    // Take a 200 px list in a 300 px view. A select from 250 to 270 leaves 30 below and 250 above,
    // so the whole list goes above. One from 160 to 180 leaves 120 below and 160 above; neither
    // holds 200, so the list is cut to fit the larger side. On a tie it stays below.
    if (p.height > below) {
        if (s.y >= p.height) {
            place.top = s.y - b.y - p.height;
        } else if (s.y > below) {
            place.max_height = popup_fit_height(popup, s.y);
            place.top = s.y - b.y - place.max_height;
        } else {
            place.max_height = popup_fit_height(popup, below);
        }
        write_style(popup, place);
    } else if (moved) {
        write_style(popup, place);
    }
    // scroll_into_view runs the layout that the last write_style made necessary.
    if (UiNode* active = popup_active_row(doc)) scroll_into_view(active);
}

// The document's fields are cleared before the node goes, so code running during the removal
// already finds no open list.
void close_select_popup(UiDocument* doc) {
    if (!doc) return;
    UiNode* popup = doc->select_popup;
    doc->select_popup = nullptr;
    doc->popup_select = nullptr;
    if (popup) node_remove(popup);
}

UiNode* popup_active_row(UiDocument* doc) {
    if (!doc || !doc->select_popup) return nullptr;
    for (UiNode* c = doc->select_popup->first_child; c; c = c->next_sibling)
        if (c->kind == NODE_ELEMENT && class_has(c, "active", 6)) return c;
    return nullptr;
}

void choose_option(UiNode* select, UiNode* option) {
    if (!select || !option || (option->state & UI_STATE_DISABLED)) return;
    // Each option's checked state is compared with the wanted one, so picking the sole checked
    // option again raises no events.
    bool changes = false;
    for (int32_t i = 0; UiNode* o = nth_option(select, i); ++i)
        if (((o->state & UI_STATE_CHECKED) != 0) != (o == option)) changes = true;
    if (!changes) return;
    // The state changes before the events, so their listeners already read the new choice.
    select_option_only(select, option);
    UiDocument* doc = select->document;
    dispatch_begin(doc);
    UiEvent event;
    init_event(&event, UI_EVENT_INPUT, select);
    dispatch_event(&event);
    init_event(&event, UI_EVENT_CHANGE, select);
    dispatch_event(&event);
    dispatch_end(doc);
}

int popup_key(UiDocument* doc, int32_t key) {
    if (!doc || !doc->select_popup) return 0;
    switch (key) {
        case UI_KEY_ESCAPE:
            close_select_popup(doc);
            return 1;
        case UI_KEY_ENTER:
        case UI_KEY_SPACE: {
            // The option is looked up first, while the list is still there to count rows in.
            // Without an active row the list just closes.
            UiNode* select = doc->popup_select;
            UiNode* option = nullptr;
            if (UiNode* active = popup_active_row(doc)) option = option_of_row(doc, active);
            dispatch_begin(doc);
            if (select && option) choose_option(select, option);
            close_select_popup(doc);
            dispatch_end(doc);
            return 1;
        }
        // Arrows move only the highlight; the select keeps its choice until Enter or Space.
        // Without an active row, Down starts at the first row and Up at the last. At either end
        // the highlight stays put and the key is still consumed.
        case UI_KEY_UP:
        case UI_KEY_DOWN: {
            UiNode* popup = doc->select_popup;
            UiNode* active = popup_active_row(doc);
            UiNode* row = nullptr;
            if (key == UI_KEY_DOWN) {
                for (row = active ? active->next_sibling : popup->first_child; row && row->kind != NODE_ELEMENT;)
                    row = row->next_sibling;
            } else {
                for (row = active ? active->prev_sibling : popup->last_child; row && row->kind != NODE_ELEMENT;)
                    row = row->prev_sibling;
            }
            if (row) {
                mark_active(popup, row);
                scroll_into_view(row);
            }
            return 1;
        }
        default:
            return 0;
    }
}

void popup_choose_row(UiDocument* doc, UiNode* p) {
    if (!doc || !p || !doc->select_popup || !inside(p, doc->select_popup)) return;
    // Climbs from what was hit, such as a row's text, to the list's direct child; the check above
    // guarantees that the climb ends. A hit on the list itself gives no option and only closes it.
    UiNode* row = p;
    while (row->parent != doc->select_popup && row != doc->select_popup) row = row->parent;
    UiNode* select = doc->popup_select;
    UiNode* option = row != doc->select_popup ? option_of_row(doc, row) : nullptr;
    dispatch_begin(doc);
    if (select && option) choose_option(select, option);
    close_select_popup(doc);
    dispatch_end(doc);
}

float popup_wheel_step(UiNode* popup) {
    UiNode* row = first_row(popup);
    const float height = row && row->box ? row->box->height : 0;
    if (height <= 0) return WHEEL_PX;
    // A 24 px row gives k = 4 and a step of 96. A 120 px row gives k = 0, so the step is one full
    // row.
    const float k = std::floor(WHEEL_PX / height);
    return k >= 1 ? k * height : height;
}

float popup_fit_height(UiNode* popup, float available) {
    UiNode* row = first_row(popup);
    if (!popup || !popup->box || !row || !row->box) return available;
    const float a = row->box->height;
    const LayoutBox* b = popup->box;
    const float frame = b->border[0] + b->border[2] + b->padding[0] + b->padding[2];
    // When fewer than two rows would fit, the height is not rounded.
    if (a <= 0 || 2 * a + frame > available) return available;
    // With 140 available, 24 px rows and a 10 px frame, five rows fit: 5 * 24 + 10 = 130.
    return std::floor((available - frame) / a) * a + frame;
}

float popup_snap_to_row(UiNode* popup, float wanted) {
    if (!popup || !popup->box) return wanted;
    ScrollMetrics m;
    scroll_metrics(popup, &m);
    const float max_y = m.max_y;
    const float clamped = wanted < 0 ? 0 : (wanted > max_y ? max_y : wanted);
    // Offset 0 is the first candidate, and a row must be strictly nearer to replace it. With row
    // tops every 24 px and 60 wanted, 48 and 72 are equally near and 48 stays.
    float best = 0;
    float best_distance = std::fabs(clamped);
    for (UiNode* c = popup->first_child; c; c = c->next_sibling) {
        if (c->kind != NODE_ELEMENT || !c->box) continue;
        const float top = c->box->y - popup->box->border[0];
        if (top > max_y) continue;
        const float distance = std::fabs(clamped - top);
        if (distance < best_distance) {
            best = top;
            best_distance = distance;
        }
    }
    // The end of the range counts even where no row starts, so the list can still be scrolled
    // fully down.
    if (std::fabs(clamped - max_y) < best_distance) best = max_y;
    return best;
}

}  // namespace varnikui
