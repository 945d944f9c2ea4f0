#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "css/at_rules.hpp"
#include "css/properties.hpp"
#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "support/sheet_fixture.hpp"

namespace varnikui {
namespace {

struct SheetParserTest : test::SheetTest {
    void parse(const std::string& css) { parse_sheet(css); }
    // Each rule's first selector's rightmost tag or class, for telling rules apart.
    std::vector<std::string> rule_names() {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < sheet.rule_count; ++i) {
            const CompoundSelector& c = sheet.rules[i].selectors[0].compounds[0];
            Atom a = c.tag ? c.tag : c.class_count ? c.classes[0] : c.id;
            names.push_back(a ? atom_str(&doc->atoms, a) : "?");
        }
        return names;
    }
    // The declarations of a block as "property[!]" entries.
    std::vector<std::string> block(const std::string& text) {
        DeclarationList list{};
        EXPECT_TRUE(css_parse_declarations(&sheet, &list, text.data(), text.size()));
        std::vector<std::string> out;
        for (uint16_t i = 0; i < list.count; ++i) {
            const Declaration& d = list.items[i];
            std::string entry = std::to_string(d.property);
            if (d.name) entry += std::string("=") + atom_str(&doc->atoms, d.name);
            if (d.value.kind == CSS_VALUE_KEYWORD) entry += ":k" + std::to_string(d.value.keyword);
            if (d.flags & DECLARATION_IMPORTANT) entry += "!";
            out.push_back(entry);
        }
        declaration_list_free(&list);
        return out;
    }
    int32_t id(const char* name) { return css_lookup_property(name, std::strlen(name)); }
    std::string p(const char* name) { return std::to_string(id(name)); }
};

TEST_F(SheetParserTest, RuleLevelRecovery) {
    struct Case {
        const char* css;
        std::vector<std::string> rules;
    } cases[] = {
        {"@charset \"utf-8\"; @import url(x.css);", {}},
        {"a { color: red", {"a"}},
        {"a { content: \"}\"; color: red } b { color: blue }", {"a", "b"}},
        {"a:bogus { color: red } b { color: blue }", {"b"}},
        {"a, { color: red } b {}", {"b"}},
        {"/* { */ a {} /* unterminated", {"a"}},
        {"{ color: red } stray text; b {} tail", {"b"}},
        {"@page { a {} } @unknown x; c {}", {"c"}},
        {"@media screen { a {} @media print { x {} } q {} } z {}", {"a", "q", "z"}},
    };
    for (const Case& c : cases) {
        style_sheet_reset(&sheet);
        parse(c.css);
        EXPECT_EQ(rule_names(), c.rules) << c.css;
    }
}

TEST_F(SheetParserTest, RulesKeepOrderMediaAndDeclarations) {
    parse("a { color: red; color: blue } @media (max-width: 600px) { b { } } c {}");
    ASSERT_EQ(sheet.rule_count, 3u);
    EXPECT_EQ(sheet.rules[0].declaration_count, 2);  // both kept; the cascade's order decides
    EXPECT_EQ(sheet.rules[0].media, nullptr);
    EXPECT_NE(sheet.rules[1].media, nullptr);
    EXPECT_EQ(sheet.rules[1].declaration_count, 0);
    EXPECT_EQ(sheet.rules[2].media, nullptr);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(sheet.rules[i].order, i);
    EXPECT_EQ(sheet.has_media, 1);
    // A second parse appends after the first.
    parse("d {}");
    ASSERT_EQ(sheet.rule_count, 4u);
    EXPECT_EQ(sheet.rules[3].order, 3u);
}

TEST_F(SheetParserTest, SupportsNestsFourLevelsWithMediaCounting) {
    parse("@supports (color: red) { a {} @supports (color: red) { b {} @supports (color: red) { c {}"
          " @supports (color: red) { d {} @supports (color: red) { e {} } } } } }");
    EXPECT_EQ(rule_names(), (std::vector<std::string>{"a", "b", "c", "d"}));
    style_sheet_reset(&sheet);
    parse("@media screen { @supports (color: red) { b {} @supports (color: red) { c {}"
          " @supports (color: red) { d {} @supports (color: red) { e {} } } } } }");
    EXPECT_EQ(rule_names(), (std::vector<std::string>{"b", "c", "d"}));
    style_sheet_reset(&sheet);
    parse("@supports (foo: bar) { a {} } @supports not (foo: bar) { b {} }");
    EXPECT_EQ(rule_names(), (std::vector<std::string>{"b"}));
}

TEST_F(SheetParserTest, DeclarationsAndImportance) {
    std::string color = p("color");
    struct Case {
        const char* block;
        std::vector<std::string> expect;
    } cases[] = {
        {"color: red !important", {color + "!"}},
        {"color: red!important", {color + "!"}},
        {"color: red ! IMPORTANT ", {color + "!"}},
        {"color:!important", {}},  // too short to be checked, and no colour
        {"color: red; COLOR: blue", {color, color}},
        {"/* note */ color: red", {color}},
        {"color red; : red; color: ; bogus-name: 1; color: nonsense", {}},
        {"content: \"a;b\"; color: red", {p("content"), color}},
        {"background-image: url(a;b.png); color: red", {p("background-image"), color}},
    };
    for (const Case& c : cases) EXPECT_EQ(block(c.block), c.expect) << c.block;
}

TEST_F(SheetParserTest, NameLengthLimit) {
    std::string name47 = "--" + std::string(45, 'x');
    std::string name48 = "--" + std::string(46, 'x');
    EXPECT_EQ(block(name47 + ": 1"), (std::vector<std::string>{"129=" + name47}));
    EXPECT_EQ(block(name48 + ": 1"), (std::vector<std::string>{}));
}

TEST_F(SheetParserTest, ShorthandsFanOutAndDeferVar) {
    std::string top = p("margin-top"), right = p("margin-right"), bottom = p("margin-bottom"),
                left = p("margin-left");
    EXPECT_EQ(block("margin: inherit"), (std::vector<std::string>{top + ":k52", right + ":k52", bottom + ":k52",
                                                                   left + ":k52"}));
    EXPECT_EQ(block("margin: INITIAL !important"),
              (std::vector<std::string>{top + ":k53!", right + ":k53!", bottom + ":k53!", left + ":k53!"}));
    EXPECT_EQ(block("margin: var(--m) 0"), (std::vector<std::string>{"130=margin"}));
    EXPECT_EQ(block("--M: 4px"), (std::vector<std::string>{"129=--m"}));
    EXPECT_EQ(block("margin: 1px 2px !important"),
              (std::vector<std::string>{top + "!", right + "!", bottom + "!", left + "!"}));
    EXPECT_EQ(block("margin: 1px 2px 3px 4px 5px"), (std::vector<std::string>{}));
    EXPECT_EQ(block("nothing: inherit; nothing: var(--x)"), (std::vector<std::string>{}));
}

TEST_F(SheetParserTest, InlineDeclarations) {
    const std::string style = "color: red; margin: 0 !important";
    Declaration* out = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(style_sheet_parse_inline(&sheet, style.data(), style.size(), &out, &count), UI_OK);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(out[0].property, id("color"));
    EXPECT_EQ(out[0].flags, 0);
    EXPECT_EQ(out[4].flags, DECLARATION_IMPORTANT);
    ASSERT_EQ(style_sheet_parse_inline(&sheet, "", 0, &out, &count), UI_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(SheetParserTest, BlockEndSkipsQuotesAndComments) {
    struct Case {
        const char* text;
        size_t end;
    } cases[] = {
        {"{a}", 2}, {"{{}}x", 3}, {"{\"}\"}", 4}, {"{'}'}", 4}, {"{/*}*/}", 6}, {"{{}", 3}, {"{\"", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(css_find_block_end(c.text, std::strlen(c.text), 0), c.end) << c.text;
}

TEST_F(SheetParserTest, EveryAllocationFailureKeepsCompletedRules) {
    const std::string css =
        "a { color: red } @media (min-width: 1px) { b { margin: 0 } } @keyframes k { from { opacity: 0 } }"
        " c, d .e { color: blue; margin: inherit } @supports (color: red) { g { margin: var(--x) 0 } }"
        " @font-face { font-family: A; src: url(a.ttf) } :is(.h, #i):has(> j)::before { --v: 1 } f {}";
    StyleSheet full;
    style_sheet_init(&full, &doc->atoms);
    ASSERT_EQ(style_sheet_parse(&full, css.data(), css.size()), UI_OK);
    uint32_t rules = full.rule_count;
    style_sheet_free(&full);
    bool failed_once = false;
    for (uint64_t n = 1;; ++n) {
        StyleSheet s;
        style_sheet_init(&s, &doc->atoms);
        set_last_error("none");
        alloc_fail_at(n);
        UiStatus status = style_sheet_parse(&s, css.data(), css.size());
        alloc_fail_at(0);
        uint32_t count = s.rule_count;
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(s.rules[i].order, i);
        style_sheet_free(&s);
        if (status == UI_OK) {
            EXPECT_EQ(count, rules);
            break;
        }
        failed_once = true;
        EXPECT_EQ(status, UI_OUT_OF_MEMORY) << n;
        EXPECT_STREQ(last_error(), "css: out of memory") << n;
        EXPECT_LE(count, rules);
    }
    EXPECT_TRUE(failed_once);
    const std::string style = "color: red; margin: 1px 2px; --v: x";
    for (uint64_t n = 1;; ++n) {
        Declaration* out = nullptr;
        uint16_t count = 0;
        alloc_fail_at(n);
        UiStatus status = style_sheet_parse_inline(&sheet, style.data(), style.size(), &out, &count);
        alloc_fail_at(0);
        style_sheet_reset(&sheet);
        if (status == UI_OK) {
            EXPECT_EQ(count, 6);
            break;
        }
        EXPECT_EQ(status, UI_OUT_OF_MEMORY);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(SheetParserTest, AuthorSheetFlagsReachTheDocument) {
    EXPECT_FALSE(author_sheet_has_structural(doc));
    EXPECT_FALSE(author_sheet_uses_has(doc));
    const std::string css = "li:first-child {} a:has(img) {}";
    ASSERT_EQ(style_sheet_parse(doc->author_sheet, css.data(), css.size()), UI_OK);
    EXPECT_TRUE(author_sheet_has_structural(doc));
    EXPECT_TRUE(author_sheet_uses_has(doc));
}

}  // namespace
}  // namespace varnikui
