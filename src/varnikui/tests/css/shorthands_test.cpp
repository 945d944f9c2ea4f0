#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.hpp"
#include "css/shorthands.hpp"
#include "css/tokenizer.hpp"
#include "style/computed_style.hpp"
#include "support/style_fixture.hpp"

namespace varnikui {
namespace {

std::string number_text(float n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(n));
    return buffer;
}

std::string length_text(const CssLength& l) {
    switch (l.unit) {
        case UNIT_PX: return number_text(l.value) + "px";
        case UNIT_PERCENT: return number_text(l.value) + "%";
        case UNIT_EM: return number_text(l.value) + "em";
        case UNIT_AUTO: return "auto";
        default: return number_text(l.value) + "u" + std::to_string(l.unit);
    }
}

// One appended declaration as "id:value"; keywords by number, colours in hex.
std::string value_text(const AtomTable* atoms, const Declaration& d) {
    const CssValue& v = d.value;
    std::string text = std::to_string(d.property) + ":";
    switch (v.kind) {
        case CSS_VALUE_KEYWORD: return text + "k" + std::to_string(v.keyword);
        case CSS_VALUE_LENGTH: return text + length_text(v.length);
        case CSS_VALUE_NUMBER: return text + number_text(v.number);
        case CSS_VALUE_COLOR: {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "#%08x", v.color);
            return text + buffer;
        }
        case CSS_VALUE_ATOM: return text + "'" + (v.atom ? atom_str(atoms, v.atom) : "") + "'";
        case CSS_VALUE_GRID_LINE:
            return text + (v.number == 0 ? "auto" : (v.count ? "span" : "line") + number_text(v.number));
        case CSS_VALUE_BACKGROUND_LAYERS: return text + "layers" + std::to_string(v.count);
        default: return text + "kind" + std::to_string(v.kind);
    }
}

struct ShorthandTest : test::StyleTest {
    void TearDown() override {
        declaration_list_free(&list);
        StyleTest::TearDown();
    }
    // Expands into the test's list; "rejected" when the value is refused,
    // "unknown" when the name is no shorthand.
    std::string expand(const std::string& name, const std::string& value) {
        CssTokenList tokens;
        EXPECT_TRUE(css_tokenize_value(value.data(), value.size(), &tokens));
        uint16_t before = list.count;
        bool ok = false;
        if (!shorthand_expand(&sheet, &list, name.data(), name.size(), &tokens, &ok)) return "unknown";
        if (!ok) {
            EXPECT_EQ(list.count, before) << "a rejected value appended";
            return "rejected";
        }
        std::string text;
        for (uint16_t i = before; i < list.count; ++i) {
            if (!text.empty()) text += " ";
            text += value_text(&doc->atoms, list.items[i]);
        }
        return text;
    }
    DeclarationList list{};
};

TEST_F(ShorthandTest, ExpandsEachGrammar) {
    struct Case {
        const char* name;
        const char* value;
        const char* longhands;
    };
    const std::vector<Case> cases = {
        {"margin", "1px 2px 3px", "11:1px 12:2px 13:3px 14:2px"},
        {"margin", "1px 2px", "11:1px 12:2px 13:1px 14:2px"},
        {"margin", "1px 2px 3px 4px", "11:1px 12:2px 13:3px 14:4px"},
        {"margin", "auto", "11:auto 12:auto 13:auto 14:auto"},
        {"padding", "auto", "rejected"},
        {"margin", "1px 2px 3px 4px 5px", "rejected"},
        {"margin", "calc(1px + 2px)", "rejected"},
        {"inset", "0", "19:0px 20:0px 21:0px 22:0px"},
        {"border-width", "1px 2em", "54:1px 55:2em 56:1px 57:2em"},
        {"border-radius", "4px 8px / 2px", "63:4px 64:8px 65:4px 66:8px"},
        {"margin-inline", "1px auto", "116:1px 117:auto"},
        {"padding-block", "3px", "15:3px 17:3px"},
        {"gap", "4px", "32:4px 33:4px"},
        {"border-spacing", "1px 2px", "83:1px 84:2px"},
        {"place-items", "center", "28:k14 42:k14"},
        {"place-content", "start space-between", "30:k120 31:k118"},
        {"place-self", "bogus", "rejected"},
        {"border", "2px dashed red", "54:2px 55:2px 56:2px 57:2px 58:#ffff0000 59:#ffff0000 60:#ffff0000 "
                                     "61:#ffff0000 62:k21"},
        {"border", "solid red", "54:0px 55:0px 56:0px 57:0px 58:#ffff0000 59:#ffff0000 60:#ffff0000 "
                                "61:#ffff0000 62:k116"},
        {"border", "none", "54:0px 55:0px 56:0px 57:0px 62:k0"},
        {"border", "5px hidden", "54:0px 55:0px 56:0px 57:0px 62:k0"},
        {"border", "double", "54:0px 55:0px 56:0px 57:0px 62:k116"},
        {"border", "red 2px solid", "54:2px 55:2px 56:2px 57:2px 58:#ffff0000 59:#ffff0000 60:#ffff0000 "
                                    "61:#ffff0000 62:k116"},
        {"border", "1px 2px", "rejected"},
        {"border-left", "1px none", "57:0px"},
        {"border-top", "1px solid", "54:1px 62:k116"},
        {"border-inline", "1px dotted blue", "122:1px 124:#ff0000ff 123:1px 125:#ff0000ff 62:k25"},
        {"border-inline-end", "3px", "123:0px"},
        {"border-color", "red blue", "58:#ffff0000 59:#ff0000ff 60:#ffff0000 61:#ff0000ff"},
        {"border-color", "red red red red red", "rejected"},
        {"outline", "none", "107:0px 108:#00fffffe 110:k116"},
        {"outline", "2px dotted blue", "107:2px 108:#ff0000ff 110:k25"},
        {"outline", "groove", "107:3px 108:#00fffffe 110:k116"},
        {"outline", "2px \"x\"", "rejected"},
        {"outline-style", "none", "107:0px"},
        {"outline-style", "dashed", "110:k21"},
        {"outline-style", "groove", ""},
        {"outline-style", "dashed dotted", ""},
        {"flex", "2", "25:2 26:1 27:0px"},
        {"flex", "2 3", "25:2 26:3 27:0px"},
        {"flex", "2 3 10%", "25:2 26:3 27:10%"},
        {"flex", "10px", "25:1 26:1 27:10px"},
        {"flex", "10px 2", "rejected"},
        {"flex", "none", "25:0 26:0 27:auto"},
        {"flex", "auto", "25:1 26:1 27:auto"},
        {"flex", "1 2 3 4", "rejected"},
        {"flex", "1 auto auto", "rejected"},
        {"flex-flow", "column wrap", "23:k17 24:k146"},
        {"flex-flow", "wrap", "23:k109 24:k146"},
        {"flex-flow", "row row", "23:k109 24:k99"},
        {"flex-flow", "diagonal", "rejected"},
        {"font", "bold 12px/1.5 Arial, sans-serif", "96:k97 94:700 93:12px 95:1.5 92:'Arial, sans-serif'"},
        {"font", "italic 600 2em serif", "96:k58 94:600 93:2em 95:k97 92:'serif'"},
        {"font", "12px/20px a", "96:k97 94:400 93:12px 95:20px 92:'a'"},
        {"font", "12px", "rejected"},
        {"font", "12px/1.5", "rejected"},
        {"font", "small-caps 12px x", "rejected"},
        {"grid-row", "2 / 4", "40:line2 41:line4"},
        {"grid-row", "2", "40:line2 41:auto"},
        {"grid-column", "span 3 / auto", "38:span3 39:auto"},
        {"grid-column", "-1", "rejected"},
        {"grid-area", "a", "77:'a'"},
        {"grid-area", "1 / 2", "40:line1 38:line2 41:auto 39:auto"},
        {"grid-area", "1 / 2 / 3 / 4 / 5", "40:line1 38:line2 41:line3 39:line4"},
        {"grid-area", "1 / x", "rejected"},
        {"list-style", "square inside", "72:k28 73:k30"},
        {"list-style", "url(a.png) circle", "72:k27 73:k31"},
        {"list-style", "fancy", "rejected"},
        {"background", "red", "47:#ffff0000 48:layers1"},
        {"background", "none", "47:#00000000 48:layers0"},
        {"background", "url(a.png) url(b.png)", "rejected"},
        {"resize", "both", ""},
        {"colour", "red", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        EXPECT_EQ(expand(c.name, c.value), c.longhands);
    }
}

TEST_F(ShorthandTest, OverflowAxesRankWithinOneBlock) {
    EXPECT_EQ(expand("overflow-x", "hidden"), "3:k50");
    EXPECT_EQ(expand("overflow-y", "auto"), "");
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.items[0].value.keyword, KW_AUTO);

    declaration_list_free(&list);
    list = DeclarationList{};
    EXPECT_EQ(expand("overflow-y", "hidden"), "3:k50");
    EXPECT_EQ(expand("overflow-x", "visible"), "");
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.items[0].value.keyword, KW_HIDDEN);
    EXPECT_EQ(expand("overflow-x", "clip"), "rejected");
}

TEST_F(ShorthandTest, SubstitutedValuesExpandIntoTheSheet) {
    Declaration* out = nullptr;
    uint16_t count = 0;
    const std::string value = " 1px  2px ";
    ASSERT_TRUE(shorthand_expand_substituted(&sheet, "padding", 7, value.data(), value.size(), &out, &count));
    ASSERT_EQ(count, 4);
    EXPECT_EQ(value_text(&doc->atoms, out[1]), "16:2px");

    EXPECT_TRUE(shorthand_expand_substituted(&sheet, "resize", 6, "none", 4, &out, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(shorthand_expand_substituted(&sheet, "padding", 7, "var(--a)", 8, &out, &count));
    EXPECT_FALSE(shorthand_expand_substituted(&sheet, "padding", 7, "auto", 4, &out, &count));
    EXPECT_FALSE(shorthand_expand_substituted(&sheet, "width", 5, "1px", 3, &out, &count));
}

}  // namespace
}  // namespace varnikui
