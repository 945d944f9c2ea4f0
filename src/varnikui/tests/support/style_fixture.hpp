// A document with a root style, a parent style and the style being computed,
// joined by a hand-made cascade context, for parsing and applying values.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "css/sheets.hpp"
#include "css/values.hpp"
#include "style/apply.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"
#include "support/document_fixture.hpp"

namespace varnikui::test {

struct StyleTest : DocumentTest {
    void SetUp() override {
        DocumentTest::SetUp();
        attach_root();
        style_sheet_init(&sheet, &doc->atoms);
        doc->viewport_width = 800;
        doc->viewport_height = 600;
        computed_style_init(&initial, doc);
        computed_style_init(&root_style, doc);
        doc->root->style = &root_style;
        computed_style_init(&parent, doc);
        reset_style();
    }
    void TearDown() override {
        doc->root->style = nullptr;
        style_sheet_free(&sheet);
        DocumentTest::TearDown();
    }
    // A fresh child of `parent`, styled as the body.
    void reset_style() {
        computed_style_init(&style, doc);
        computed_style_inherit(&style, &parent);
        std::memset(&context, 0, sizeof context);
        context.document = doc;
        context.element = doc->body;
        context.style = &style;
        context.parent = &parent;
        context.initial = &initial;
        context.parent_font_size = parent.font_size;
    }
    bool parse(PropertyId id, const std::string& text, CssValue* value) {
        return css_parse_value_text(&sheet, id, text.data(), text.size(), value);
    }
    // Parses and applies; false when the declaration is dropped.
    bool apply(PropertyId id, const std::string& text) {
        CssValue value;
        if (!parse(id, text, &value)) return false;
        property_apply(&context, id, &value);
        return true;
    }

    StyleSheet sheet;
    ComputedStyle initial;
    ComputedStyle root_style;
    ComputedStyle parent;
    ComputedStyle style;
    CascadeContext context;
};

inline CssLength length_of(float value, uint8_t unit) { return css_length_of(value, unit); }

inline CssLength mixed_of(float px, uint8_t op, int16_t percent64) {
    CssLength length = length_of(px, UNIT_MIXED);
    length.op = op;
    length.percent = percent64;
    return length;
}

inline std::string describe(const CssLength& l) {
    return std::to_string(l.value) + " unit " + std::to_string(l.unit) + " op " + std::to_string(l.op) +
           " percent " + std::to_string(l.percent);
}

inline bool same_length(const CssLength& a, const CssLength& b, float tolerance = 1e-3f) {
    float diff = a.value - b.value;
    return a.unit == b.unit && a.op == b.op && a.percent == b.percent && diff <= tolerance && -diff <= tolerance;
}

inline void expect_length(const CssLength& actual, const CssLength& expected) {
    EXPECT_TRUE(same_length(actual, expected)) << describe(actual);
}

}  // namespace varnikui::test
