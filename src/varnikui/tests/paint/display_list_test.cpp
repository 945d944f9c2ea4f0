/*
 * Builds small display lists by hand and checks how the item array grows and survives a failed
 * allocation, which rectangle each item may touch, and what damage a comparison of two lists
 * reports. List owns a display list for one scope and its helpers push filled-in items; Diff runs
 * the comparison and owns the bounds array that comes back. Expected rectangles include a margin
 * of 1 around fills and 3 around text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/alloc.hpp"
#include "paint/display_list.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

struct List {
    DisplayList list;
    List() { display_list_init(&list); }
    ~List() { display_list_free(&list); }

    // Yields null when the array cannot grow. The helpers below write straight through the result,
    // so they need a push that succeeds.
    DisplayItem* push(DisplayItemKind kind) { return display_list_push(&list, kind); }
    void fill(float x, float y, float w, float h, uint32_t color = 0xFF000000) {
        DisplayItem* item = push(UI_ITEM_FILL);
        item->fill.x = x;
        item->fill.y = y;
        item->fill.w = w;
        item->fill.h = h;
        item->fill.color = color;
    }
    // Sets only scale and offset. The other two matrix entries stay 0 because a pushed item starts
    // zeroed.
    void transform(float m11, float m22, float dx, float dy) {
        DisplayItem* item = push(UI_ITEM_PUSH_TRANSFORM);
        item->transform.m11 = m11;
        item->transform.m22 = m22;
        item->transform.dx = dx;
        item->transform.dy = dy;
    }
    // Leaves the text pointer null, so two items with the same box can differ only by hash.
    void text(float x, float y, float w, float h, uint32_t hash) {
        DisplayItem* t = push(UI_ITEM_TEXT);
        t->text.x = x;
        t->text.y = y;
        t->text.width = w;
        t->text.line_height = h;
        t->text.hash = hash;
    }
    void opacity(float a) { push(UI_ITEM_PUSH_OPACITY)->opacity.opacity = a; }
    // The item keeps the pointer, not a copy, so the filter array must outlive the list.
    void filter(float x, float y, float w, float h, const FilterFn* filters, uint8_t count) {
        DisplayItem* item = push(UI_ITEM_PUSH_FILTER);
        item->filter.x = x;
        item->filter.y = y;
        item->filter.w = w;
        item->filter.h = h;
        item->filter.filters = filters;
        item->filter.count = count;
    }
    // Result i belongs to item i, so the vector must be sized to the item count before the call
    // writes into it.
    std::vector<UiRect> bounds() const {
        std::vector<UiRect> out(list.count);
        display_item_bounds(&list, out.data());
        return out;
    }
};

void expect_rect(const UiRect& r, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.width, w);
    EXPECT_FLOAT_EQ(r.height, h);
}

TEST(DisplayList, GrowsFrom256ByDoublingAndZeroFillsReusedItems) {
    List l;
    for (int i = 0; i < 256; ++i) ASSERT_NE(l.push(UI_ITEM_FILL), nullptr);
    EXPECT_EQ(l.list.capacity, 256u);
    // Dirties the storage while it is full, so the zeros checked below can only come from the push
    // itself and not from fresh memory.
    std::memset(static_cast<void*>(l.list.items), 0xAB, sizeof(DisplayItem) * 256);
    l.push(UI_ITEM_BORDER);
    EXPECT_EQ(l.list.count, 257u);
    EXPECT_EQ(l.list.capacity, 512u);

    // A list rebuilt in place hands out records with every byte but the kind zero.
    l.list.count = 0;
    DisplayItem* item = l.push(UI_ITEM_TEXT);
    const auto* bytes = reinterpret_cast<const unsigned char*>(item);
    // Starts after the first four bytes, which hold the kind.
    for (size_t i = sizeof(uint32_t); i < sizeof(DisplayItem); ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(item->kind, UI_ITEM_TEXT);
}

TEST(DisplayList, FailedGrowthLeavesTheListUnchanged) {
    List l;
    // Makes the next allocation fail; the call with 0 further down switches that off, so the last
    // push shows the list is still usable.
    alloc_fail_at(1);
    EXPECT_EQ(l.push(UI_ITEM_FILL), nullptr);
    alloc_fail_at(0);
    EXPECT_EQ(l.list.count, 0u);
    EXPECT_EQ(l.list.capacity, 0u);
    EXPECT_NE(l.push(UI_ITEM_FILL), nullptr);
}

TEST(DisplayList, RectUnionAndTransformedBounds) {
    // A rectangle with no area adds nothing, even when only its width is 0 and it lies elsewhere.
    // In the last row x runs from 0 to 25 and y from -5 to 10, hence 25 by 15.
    struct Case {
        UiRect a, b, expected;
    } cases[] = {
        {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {{1, 2, 3, 4}, {5, 5, 0, 9}, {1, 2, 3, 4}},
        {{0, 0, 10, 10}, {20, -5, 5, 5}, {0, -5, 25, 15}},
    };
    for (const Case& c : cases) {
        UiRect r = rect_union(c.a, c.b);
        expect_rect(r, c.expected.x, c.expected.y, c.expected.width, c.expected.height);
    }
    // A quarter turn about the origin, padded by 2.
    expect_rect(rect_bounds_under_matrix({0, 0, 10, 20}, {0, 1, -1, 0, 100, 0}, 2), 78, -2, 24, 14);
}

TEST(DisplayList, GroupsTakeTheUnionOfTheirContents) {
    List l;
    l.opacity(0.5f);
    l.fill(0, 0, 10, 10);
    l.push(UI_ITEM_PUSH_CLIP);
    l.push(UI_ITEM_POP_CLIP);
    l.fill(50, 0, 10, 10);
    l.push(UI_ITEM_POP_OPACITY);
    // The padded fills span x from -1 to 11 and from 49 to 61, so the group is 62 wide. Its push
    // and its pop, items 0 and 5, both carry that union.
    auto b = l.bounds();
    expect_rect(b[0], -1, -1, 62, 12);
    expect_rect(b[5], -1, -1, 62, 12);
    expect_rect(b[2], 0, 0, 0, 0);  // nothing drawn inside the clip
    expect_rect(b[3], 0, 0, 0, 0);
}

// A push beyond the tracked depth is still paired with its own pop.
TEST(DisplayList, StacksBeyondTheirLimitKeepLaterBoundsRight) {
    List l;
    for (uint32_t i = 0; i < DISPLAY_BOUNDS_STACK; ++i) l.transform(1, 1, 1, 0);
    l.transform(1, 1, 1000, 0);  // not tracked: not applied
    l.push(UI_ITEM_POP_TRANSFORM);
    l.fill(0, 0, 10, 10);
    auto b = l.bounds();
    // Each tracked transform adds 1, so the fill starts at the stack limit less 1 of padding; 63
    // therefore relies on a limit of 64. Had the pop removed a tracked level, x would be 62.
    expect_rect(b.back(), 63, -1, 12, 12);

    List g;
    for (uint32_t i = 0; i < DISPLAY_BOUNDS_STACK; ++i) g.opacity(1);
    g.opacity(0.5f);
    g.push(UI_ITEM_POP_OPACITY);
    g.fill(0, 0, 10, 10);
    auto gb = g.bounds();
    // The innermost tracked group must still be open when the fill arrives. If the extra pop had
    // closed it, its bounds would be empty.
    expect_rect(gb[DISPLAY_BOUNDS_STACK - 1], -1, -1, 12, 12);
}

// Owns the bounds array and frees it on scope exit, also when it is null. The fields have no
// initial values, so the comparison must write them even when it returns 0.
struct Diff {
    int result;
    UiRect damage;
    UiRect* bounds;
    Diff(const List& a, const List& b) { result = display_list_diff(&a.list, &b.list, &damage, &bounds); }
    ~Diff() { ui_free(bounds); }
};

TEST(DisplayListDiff, ShapeDecidesWhetherAPartialFrameIsPossible) {
    // Result 1 means a partial frame will do, 0 that the lists differ in item count or in the kind
    // at some index. Two empty lists count as equal but come without a bounds array.
    List empty_a, empty_b;
    Diff empty(empty_a, empty_b);
    EXPECT_EQ(empty.result, 1);
    EXPECT_EQ(empty.bounds, nullptr);
    expect_rect(empty.damage, 0, 0, 0, 0);

    List ten, eleven;
    for (int i = 0; i < 10; ++i) ten.fill(i, 0, 1, 1);
    for (int i = 0; i < 11; ++i) eleven.fill(i, 0, 1, 1);
    Diff counts(ten, eleven);
    EXPECT_EQ(counts.result, 0);
    EXPECT_EQ(counts.bounds, nullptr);

    List same;
    for (int i = 0; i < 10; ++i) same.fill(i, 0, 1, 1);
    Diff identical(ten, same);
    EXPECT_EQ(identical.result, 1);
    ASSERT_NE(identical.bounds, nullptr);
    expect_rect(identical.damage, 0, 0, 0, 0);
    // Equal lists still return bounds. The last fill is at x = 9 with side 1, so padding gives 8,
    // -1, 3, 3.
    expect_rect(identical.bounds[9], 8, -1, 3, 3);

    List kinds;
    for (int i = 0; i < 10; ++i) {
        if (i == 3)
            kinds.push(UI_ITEM_BORDER);
        else
            kinds.fill(i, 0, 1, 1);
    }
    Diff kind(ten, kinds);
    EXPECT_EQ(kind.result, 0);
}

TEST(DisplayListDiff, DamageCoversOldAndNewBoundsOfChangedItems) {
    // Damage joins the old and new bounds: the moved fill covers 9 to 31 and then 49 to 71,
    // together 62 wide. Padding is added after the transform, so a fill of 10 under a scale of 2
    // gives 22 and not 24.
    struct Case {
        const char* name;
        void (*before)(List&);
        void (*after)(List&);
        UiRect damage;
    } cases[] = {
        {"moved fill", [](List& l) { l.fill(10, 0, 20, 20); }, [](List& l) { l.fill(50, 0, 20, 20); },
         {9, -1, 62, 22}},
        {"caret colour", [](List& l) { l.fill(5, 5, 1, 16, 0xFF000000); },
         [](List& l) { l.fill(5, 5, 1, 16, 0); }, {4, 4, 3, 18}},
        {"opacity around an unchanged fill",
         [](List& l) {
             l.opacity(1);
             l.fill(0, 0, 100, 100);
             l.push(UI_ITEM_POP_OPACITY);
         },
         [](List& l) {
             l.opacity(0.5f);
             l.fill(0, 0, 100, 100);
             l.push(UI_ITEM_POP_OPACITY);
         },
         {-1, -1, 102, 102}},
        {"inside a scale of 2",
         [](List& l) {
             l.transform(2, 2, 0, 0);
             l.fill(0, 0, 10, 10, 1);
             l.push(UI_ITEM_POP_TRANSFORM);
         },
         [](List& l) {
             l.transform(2, 2, 0, 0);
             l.fill(0, 0, 10, 10, 2);
             l.push(UI_ITEM_POP_TRANSFORM);
         },
         {-1, -1, 22, 22}},
        {"text is padded by 3",
         [](List& l) { l.text(10, 10, 40, 20, 1); }, [](List& l) { l.text(10, 10, 40, 20, 2); },
         {7, 7, 46, 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List a, b;
        c.before(a);
        c.after(b);
        Diff d(a, b);
        ASSERT_EQ(d.result, 1);
        expect_rect(d.damage, c.damage.x, c.damage.y, c.damage.width, c.damage.height);
    }
}

// A blur or drop shadow spreads a changed item's pixels over its group.
TEST(DisplayListDiff, ChangeInsideASpreadingFilterDamagesTheWholeGroup) {
    static const FilterFn blur[] = {{FILTER_BLUR, 4, 0, 0, 0}};
    static const FilterFn zero_blur[] = {{FILTER_BLUR, 0, 0, 0, 0}};
    // The shadow comes second, so looking at the first filter alone would miss it.
    static const FilterFn shadow[] = {{FILTER_GRAYSCALE, 1, 0, 0, 0}, {FILTER_DROP_SHADOW, 0, 2, 2, 0}};
    static const FilterFn gray[] = {{FILTER_GRAYSCALE, 1, 0, 0, 0}};
    struct Case {
        const FilterFn* filters;
        uint8_t count;
        bool spreads;
    } cases[] = {{blur, 1, true}, {shadow, 2, true}, {zero_blur, 1, false}, {gray, 1, false}};
    for (const Case& c : cases) {
        List a, b;
        // Both lists match except for the colour of the small fill inside the group and of the
        // fill outside it.
        for (List* l : {&a, &b}) {
            l->filter(0, 0, 200, 100, c.filters, c.count);
            l->fill(0, 0, 200, 100);
            l->fill(50, 50, 10, 10, l == &a ? 1u : 2u);
            l->push(UI_ITEM_POP_FILTER);
            l->fill(300, 0, 10, 10, l == &a ? 1u : 2u);
        }
        Diff d(a, b);
        ASSERT_EQ(d.result, 1);
        // A spreading filter adds the whole group, -1 to 201, to the outer fill's 299 to 311,
        // giving 312 by 102. Otherwise only the two changed fills count, from 49 to 311.
        if (c.spreads)
            expect_rect(d.damage, -1, -1, 312, 102);
        else
            expect_rect(d.damage, 49, -1, 262, 62);
    }
}

}  // namespace
}  // namespace varnikui
