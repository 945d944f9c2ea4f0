// Display-list storage, item bounds and the damage comparison.
#include "paint/display_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/alloc.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

// Stores display items in a growing array, works out the screen area of each one and compares two
// lists to find what must be repainted. Items are handled as raw bytes: they are moved by realloc,
// zeroed by display_list_push and compared with memcmp, so the type must stay trivially copyable.
// display_list_diff first checks that both lists have the same shape, then takes bounds for both
// from display_item_bounds and joins those of the items that differ.
static_assert(std::is_trivially_copyable_v<DisplayItem>);

void display_list_init(DisplayList* list) {
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

// Resets the list after freeing it, so it can be filled again or freed a second time.
void display_list_free(DisplayList* list) {
    ui_free(list->items);
    display_list_init(list);
}

// Adds a zeroed item and returns it for the caller to fill, or null when the list cannot grow.
// Growing may move the array, so the pointer holds only until the next push.
DisplayItem* display_list_push(DisplayList* list, DisplayItemKind kind) {
    if (list->count == list->capacity) {
        // Doubling a larger capacity would overflow 32 bits. A failed realloc below leaves the old
        // items and capacity as they were.
        if (list->capacity > UINT32_MAX / 2) return nullptr;
        uint32_t capacity = list->capacity ? list->capacity * 2 : 256;
        void* grown = ui_realloc(list->items, sizeof(DisplayItem) * size_t{capacity});
        if (!grown) return nullptr;
        list->items = static_cast<DisplayItem*>(grown);
        list->capacity = capacity;
    }
    DisplayItem* item = &list->items[list->count++];
    // Zeroing covers padding and the fields a kind does not use. Without it, memcmp in
    // display_list_diff could report equal items as changed.
    std::memset(static_cast<void*>(item), 0, sizeof *item);
    item->kind = kind;
    return item;
}

namespace {

// Written with negated tests so that a NaN size also counts as empty.
bool rect_empty(const UiRect& r) { return !(r.width > 0) || !(r.height > 0); }

UiRect make_rect(float x, float y, float w, float h) { return UiRect{x, y, w, h}; }

bool is_pop(uint32_t kind) {
    return kind == UI_ITEM_POP_CLIP || kind == UI_ITEM_POP_TRANSFORM || kind == UI_ITEM_POP_OPACITY ||
           kind == UI_ITEM_POP_FILTER;
}

// A stack that stops tracking at its limit but still pairs every pop with
// its push: pops of untracked entries only lower the overflow count.
template <typename T>
struct BoundedStack {
    T entries[DISPLAY_BOUNDS_STACK];
    uint32_t depth = 0;
    uint32_t overflow = 0;

    void push(const T& value) {
        if (depth < DISPLAY_BOUNDS_STACK)
            entries[depth++] = value;
        else
            ++overflow;
    }
    // Whether a tracked entry was removed (into *out).
    bool pop(T* out) {
        // Entries past the limit were pushed last, so their pops come first and must use up the
        // overflow before a tracked entry is taken.
        if (overflow) {
            --overflow;
            return false;
        }
        if (!depth) return false;
        *out = entries[--depth];
        return true;
    }
};

}  // namespace

// The result applies i first and then m. A move by 5 followed by a scale of 2 gives an offset of
// 10.
DisplayMatrix matrix_multiply(const DisplayMatrix& i, const DisplayMatrix& m) {
    DisplayMatrix r;
    r.m11 = i.m11 * m.m11 + i.m12 * m.m21;
    r.m12 = i.m11 * m.m12 + i.m12 * m.m22;
    r.m21 = i.m21 * m.m11 + i.m22 * m.m21;
    r.m22 = i.m21 * m.m12 + i.m22 * m.m22;
    r.dx = i.dx * m.m11 + i.dy * m.m21 + m.dx;
    r.dy = i.dx * m.m12 + i.dy * m.m22 + m.dy;
    return r;
}

// An empty rectangle adds nothing, so its position cannot stretch the result towards the origin.
UiRect rect_union(UiRect a, UiRect b) {
    if (rect_empty(a)) return b;
    if (rect_empty(b)) return a;
    const float x0 = std::min(a.x, b.x);
    const float y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.x + a.width, b.x + b.width);
    const float y1 = std::max(a.y + a.height, b.y + b.height);
    return make_rect(x0, y0, x1 - x0, y1 - y0);
}

// Transforms all four corners and takes their extremes, since a rotation can make any of them the
// outermost. The pad is added after the transform, so it does not scale, and an empty r still
// comes back 2 * pad wide and high.
UiRect rect_bounds_under_matrix(UiRect r, const DisplayMatrix& m, float pad) {
    const float xs[4] = {r.x, r.x + r.width, r.x, r.x + r.width};
    const float ys[4] = {r.y, r.y, r.y + r.height, r.y + r.height};
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < 4; ++i) {
        const float px = xs[i] * m.m11 + ys[i] * m.m21 + m.dx;
        const float py = xs[i] * m.m12 + ys[i] * m.m22 + m.dy;
        if (i == 0 || px < x0) x0 = px;
        if (i == 0 || py < y0) y0 = py;
        if (i == 0 || px > x1) x1 = px;
        if (i == 0 || py > y1) y1 = py;
    }
    return make_rect(x0 - pad, y0 - pad, x1 - x0 + 2 * pad, y1 - y0 + 2 * pad);
}

// Writes one rectangle for each item to out, which must have room for list->count entries. A push
// item gathers the bounds of what it encloses, so a changed clip, opacity or transform damages its
// whole content.
void display_item_bounds(const DisplayList* list, UiRect* out) {
    DisplayMatrix matrix = DISPLAY_IDENTITY;
    BoundedStack<DisplayMatrix> saved;
    BoundedStack<uint32_t> groups;
    const UiRect none{0, 0, 0, 0};
    for (uint32_t i = 0; i < list->count; ++i) {
        const DisplayItem& item = list->items[i];
        UiRect b = none;
        bool opens_group = false;
        auto under = [&](float x, float y, float w, float h, float pad) {
            return rect_bounds_under_matrix(make_rect(x, y, w, h), matrix, pad);
        };
        switch (item.kind) {
            case UI_ITEM_FILL: b = under(item.fill.x, item.fill.y, item.fill.w, item.fill.h, 1); break;
            case UI_ITEM_BORDER: b = under(item.border.x, item.border.y, item.border.w, item.border.h, 1); break;
            case UI_ITEM_GRADIENT:
                b = under(item.gradient.x, item.gradient.y, item.gradient.w, item.gradient.h, 1);
                break;
            case UI_ITEM_BACKDROP:
                b = under(item.backdrop.x, item.backdrop.y, item.backdrop.w, item.backdrop.h, 1);
                break;
            case UI_ITEM_TEXT: b = under(item.text.x, item.text.y, item.text.width, item.text.line_height, 3); break;
            case UI_ITEM_IMAGE: {
                const ImageFields& f = item.image;
                b = (f.repeat_x || f.repeat_y) ? under(f.area_x, f.area_y, f.area_w, f.area_h, 1)
                                               : under(f.x, f.y, f.w, f.h, 1);
                break;
            }
            case UI_ITEM_PUSH_FILTER:
                b = under(item.filter.x, item.filter.y, item.filter.w, item.filter.h, 1);
                opens_group = true;
                break;
            case UI_ITEM_PUSH_CLIP:
            case UI_ITEM_PUSH_OPACITY:
                opens_group = true;
                break;
            case UI_ITEM_PUSH_TRANSFORM:
                saved.push(matrix);
                // The new transform applies to the content first, then the ones already open
                // around it.
                if (!saved.overflow) matrix = matrix_multiply(item.transform, matrix);
                opens_group = true;
                break;
            default:
                break;
        }
        if (item.kind == UI_ITEM_POP_TRANSFORM) {
            DisplayMatrix restored;
            if (saved.pop(&restored)) matrix = restored;
        }
        if (is_pop(item.kind)) {
            uint32_t open;
            if (groups.pop(&open)) b = out[open];
            // A pop takes the finished bounds of its push and is not added to the outer groups,
            // which already took in the same items one by one.
            out[i] = b;
            continue;
        }
        out[i] = b;
        // Each item is joined to all the open groups, not just the innermost, so the outer ones
        // are complete as well.
        for (uint32_t g = 0; g < groups.depth; ++g) out[groups.entries[g]] = rect_union(out[groups.entries[g]], b);
        if (opens_group) groups.push(i);
    }
}

namespace {

// A filter whose pixels spread beyond the item that changed.
bool filter_spreads(const DisplayItem& push) {
    for (uint8_t k = 0; k < push.filter.count; ++k) {
        const FilterFn& f = push.filter.filters[k];
        if ((f.kind == FILTER_BLUR && f.amount > 0) || f.kind == FILTER_DROP_SHADOW) return true;
    }
    return false;
}

}  // namespace

// Returns 1 with the joined damage when the lists can be compared, and 0 when their count or kinds
// differ or memory runs out. On 1, *bounds holds the current list's rectangles in a block the
// caller must free, or null for empty lists.
int display_list_diff(const DisplayList* previous, const DisplayList* current, UiRect* damage,
                      UiRect** bounds) {
    *damage = UiRect{0, 0, 0, 0};
    *bounds = nullptr;
    const uint32_t n = current->count;
    if (previous->count != n) return 0;
    if (n == 0) return 1;
    // With equal kinds at each index, pushes and pops pair up alike in both lists, so one filter
    // stack serves both.
    for (uint32_t i = 0; i < n; ++i)
        if (previous->items[i].kind != current->items[i].kind) return 0;
    auto* all = static_cast<UiRect*>(ui_malloc(sizeof(UiRect) * 2 * size_t{n}));
    if (!all) return 0;
    UiRect* old_bounds = all;
    UiRect* new_bounds = all + n;
    display_item_bounds(previous, old_bounds);
    display_item_bounds(current, new_bounds);

    // Open filter groups of the current list (the previous list's pointers
    // are never followed); the outermost spreading one takes the damage of
    // anything that changes inside it.
    BoundedStack<uint32_t> filters;
    uint32_t spreading_depth = 0;  // 1 + depth of the outermost spreading group, 0 none
    uint32_t spreading_index = 0;
    UiRect d{0, 0, 0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        const DisplayItem& item = current->items[i];
        if (item.kind == UI_ITEM_POP_FILTER) {
            uint32_t open;
            // The depth has already dropped by one here, so adding 1 tells whether the popped
            // group is the spreading one. Inner groups leave the mark alone.
            if (filters.pop(&open) && spreading_depth == filters.depth + 1) spreading_depth = 0;
        }
        if (std::memcmp(&previous->items[i], &item, sizeof item) != 0) {
            // Old and new bounds both count: an item that moved must be cleared from its old place
            // and drawn in its new one.
            d = rect_union(d, rect_union(new_bounds[i], old_bounds[i]));
            if (spreading_depth)
                d = rect_union(d, rect_union(new_bounds[spreading_index], old_bounds[spreading_index]));
        }
        if (item.kind == UI_ITEM_PUSH_FILTER) {
            filters.push(i);
            // Only the outermost spreading group is kept, since its bounds contain those of the
            // groups within. This runs after the comparison, so a filter push that itself changed
            // counts through its own bounds.
            if (!spreading_depth && !filters.overflow && filter_spreads(item)) {
                spreading_depth = filters.depth;
                spreading_index = i;
            }
        }
    }
    *damage = d;
    // The block starts with the old bounds. The current ones are moved to the front so that the
    // pointer handed out is the one that was allocated.
    std::memmove(all, new_bounds, sizeof(UiRect) * n);
    *bounds = all;
    return 1;
}

}  // namespace varnikui
