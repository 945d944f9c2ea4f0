#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dom/document.hpp"
#include "support/document_fixture.hpp"

namespace varnikui {
namespace {

using test::DocumentTest;

struct FormValuesTest : DocumentTest {
    void SetUp() override {
        DocumentTest::SetUp();
        attach_root();
    }
    UiNode* add(UiNode* parent, const char* tag) {
        UiNode* n = element(tag);
        append_child(parent, n);
        return n;
    }
    UiNode* radio(const char* name) {
        UiNode* r = add(doc->body, "input");
        set(r, "type", "radio");
        if (name) set(r, "name", name);
        return r;
    }
    UiNode* option(UiNode* select, const char* value, const char* label) {
        UiNode* o = add(select, "option");
        if (value) set(o, "value", value);
        append_child(o, text(label));
        return o;
    }
};

TEST_F(FormValuesTest, CheckboxesTakeTheCheckedBitAndMarkRestyle) {
    UiNode* box = add(doc->body, "input");
    set(box, "type", "CheckBox");
    box->dirty = 0;
    set_checked(box, 1);
    EXPECT_EQ(is_checked(box), 1);
    EXPECT_EQ(box->dirty & (UI_DIRTY_RESTYLE | UI_DIRTY_REPAINT), UI_DIRTY_RESTYLE | UI_DIRTY_REPAINT);
    box->dirty = 0;
    set_checked(box, 7);  // unchanged: nothing marked
    EXPECT_EQ(box->dirty, 0);
    set_checked(box, 0);
    EXPECT_EQ(is_checked(box), 0);

    // Only checkboxes, radios and options carry the bit.
    for (const char* tag : {"div", "input", "button"}) {
        UiNode* other = add(doc->body, tag);
        set_checked(other, 1);
        EXPECT_EQ(is_checked(other), 0) << tag;
    }
    EXPECT_EQ(is_checked(nullptr), 0);
}

TEST_F(FormValuesTest, RadioGroupsNeedANonEmptyName) {
    struct Case {
        const char* first;
        const char* second;
        bool grouped;
    };
    for (Case c : {Case{"g", "g", true}, Case{"g", "h", false}, Case{"g", "G", false},
                   Case{"", "", false}, Case{nullptr, nullptr, false}, Case{"g", nullptr, false}}) {
        UiNode* a = radio(c.first);
        UiNode* b = radio(c.second);
        set_checked(a, 1);
        set_checked(b, 1);
        EXPECT_EQ(is_checked(a), c.grouped ? 0 : 1) << (c.first ? c.first : "none");
        EXPECT_EQ(is_checked(b), 1);
        node_remove(a);
        node_remove(b);
    }
}

// Radios of one group far apart in a wide document: the walk needs no
// bounded list of pending elements.
TEST_F(FormValuesTest, RadioGroupsSpanWideDocuments) {
    UiNode* first = radio("wide");
    set_checked(first, 1);
    for (int i = 0; i < 600; ++i) add(add(doc->body, "div"), "span");
    UiNode* nested = add(add(add(doc->body, "section"), "div"), "input");
    set(nested, "type", "radio");
    set(nested, "name", "wide");
    UiNode* last = radio("wide");
    set_checked(nested, 1);
    EXPECT_EQ(is_checked(first), 0);
    set_checked(last, 1);
    EXPECT_EQ(is_checked(nested), 0);
    set_checked(first, 1);
    EXPECT_EQ(is_checked(last), 0);
    EXPECT_EQ(is_checked(first), 1);
}

TEST_F(FormValuesTest, SelectIndexAndValue) {
    UiNode* select = add(doc->body, "select");
    EXPECT_EQ(get_selected_index(select), 0xFFFFFFFFu);
    EXPECT_EQ(value(select), "");
    UiNode* a = option(select, "alpha", "Alpha");
    add(select, "span");  // not an option: does not count
    UiNode* b = option(select, nullptr, "Beta");  // its value is its text
    UiNode* empty = option(select, "", "Nothing");
    EXPECT_EQ(get_selected_index(select), 0u);  // the first option when none is selected
    EXPECT_EQ(nth_option(select, 1), b);
    EXPECT_EQ(nth_option(select, 3), nullptr);
    EXPECT_EQ(nth_option(select, -1), nullptr);

    struct Case {
        int32_t index;
        UiStatus status;
        uint32_t selected;
    };
    for (Case c : {Case{2, UI_OK, 2}, Case{3, UI_BAD_ARGUMENT, 2}, Case{-1, UI_BAD_ARGUMENT, 2},
                   Case{1, UI_OK, 1}}) {
        EXPECT_EQ(set_selected_index(select, c.index), c.status) << c.index;
        EXPECT_EQ(get_selected_index(select), c.selected) << c.index;
    }
    EXPECT_EQ(value(select), "Beta");
    EXPECT_EQ(is_checked(b), 1);
    EXPECT_EQ(is_checked(a) + is_checked(empty), 0);

    // A value no option has changes nothing; the empty value finds the empty option.
    select->dirty = 0;
    EXPECT_EQ(set_value(select, "gamma", 5), UI_BAD_ARGUMENT);
    EXPECT_EQ(get_selected_index(select), 1u);
    EXPECT_EQ(select->dirty, 0);
    EXPECT_EQ(set_value(select, "Alph", 4), UI_BAD_ARGUMENT);
    EXPECT_EQ(set_value(select, nullptr, 0), UI_OK);
    EXPECT_EQ(get_selected_index(select), 2u);
    EXPECT_EQ(set_value(select, "alpha", 5), UI_OK);
    EXPECT_EQ(get_selected_index(select), 0u);
    EXPECT_EQ(select->dirty & (UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT), UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);

    // Checking an option by hand relayouts its select too.
    select->dirty = 0;
    set_checked(empty, 1);
    EXPECT_EQ(select->dirty & UI_DIRTY_RELAYOUT, UI_DIRTY_RELAYOUT);

    UiNode* div = add(doc->body, "div");
    EXPECT_EQ(get_selected_index(div), 0xFFFFFFFFu);
    EXPECT_EQ(set_selected_index(div, 0), UI_BAD_ARGUMENT);
    EXPECT_EQ(set_selected_index(nullptr, 0), UI_BAD_ARGUMENT);
}

TEST_F(FormValuesTest, SetValueStoresNewlinesAsLineFeeds) {
    struct Case {
        std::string in;
        std::string out;
    };
    UiNode* input = add(doc->body, "input");
    UiNode* area = add(doc->body, "textarea");
    append_child(area, text("initial"));
    EXPECT_EQ(value(area), "initial");
    for (UiNode* field : {input, area}) {
        for (const Case& c : {Case{"a\r\nb", "a\nb"}, Case{"a\rb", "a\nb"}, Case{"\r\r\n\n", "\n\n\n"},
                              Case{"plain", "plain"}, Case{"", ""},
                              Case{std::string(100, 'x') + "\r", std::string(100, 'x') + "\n"}}) {
            field->dirty = 0;
            EXPECT_EQ(set_value(field, c.in.data(), c.in.size()), UI_OK);
            EXPECT_EQ(value(field), c.out);
            EXPECT_EQ(field->value_edited, 1);
            EXPECT_EQ(field->dirty & (UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT), UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);
        }
    }
    EXPECT_EQ(set_value(nullptr, "a", 1), UI_BAD_ARGUMENT);
    EXPECT_EQ(set_value(input, nullptr, 1), UI_BAD_ARGUMENT);
    UiNode* t = text("t");
    EXPECT_EQ(set_value(t, "a", 1), UI_BAD_ARGUMENT);
    node_free(t);
}

}  // namespace
}  // namespace varnikui
