#include "style/custom_properties.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "support/style_fixture.hpp"

namespace varnikui::test {
namespace {

struct CustomPropertyTest : StyleTest {
    // Outside a style attribute the text is the sheet's, kept alive here.
    void define(const char* name, const std::string& text) {
        Atom atom = atom_intern(&doc->atoms, name, std::strlen(name));
        ASSERT_NE(atom, 0u);
        const std::string& kept = texts.emplace_back(text);
        ASSERT_TRUE(custom_property_add(&context, atom, kept.data(), kept.size()));
    }
    // The substituted text, or "<fail>".
    std::string substitute(const std::string& text) {
        size_t length = 0;
        if (!var_substitute(&context, text.data(), text.size(), &length, 0)) return "<fail>";
        return std::string(doc->scratch, length);
    }
    std::deque<std::string> texts;
};

TEST_F(CustomPropertyTest, SubstitutesReferencesFallbacksAndNesting) {
    define("--gap", "4px");
    define("--c", "green");
    define("--pair", "var(--gap) var(--gap)");
    define("--a", "var(--b)");
    define("--b", "var(--a)");
    // --n0 .. --n9 chain to 1px; the text and eight nested levels resolve.
    for (int i = 0; i < 10; ++i) {
        std::string next = i == 9 ? "1px" : "var(--n" + std::to_string(i + 1) + ")";
        define(("--n" + std::to_string(i)).c_str(), next);
    }
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"var(--gap)", "4px"},
        {"0 var(--gap) 1px", "0 4px 1px"},
        {"var( --gap )", "4px"},
        {"var(--gap --x)", "<fail>"},
        {"var(--missing, red)", "red"},
        {"var(--missing)", "<fail>"},
        {"var(--never-interned-name)", "<fail>"},
        {"var(--c, blue)", "green"},
        {"var(--x, calc(1px + 2px))", "calc(1px + 2px)"},
        {"var(--x, calc(1px + 2px)) 3px", "calc(1px + 2px) 3px"},
        {"var(--x, calc(1px + 2px)", "<fail>"},
        {"var(--x, var(--gap))", "4px"},
        {"var(--pair)", "4px 4px"},
        {"var(--gap", "<fail>"},
        {"var(", "<fail>"},
        {"var(--a)", "<fail>"},
        {"var(--n2)", "1px"},
        {"var(--n1)", "<fail>"},
        {"calc(var(--gap) * 2)", "calc(4px * 2)"},
        {"Var(--gap)", "Var(--gap)"},
        {"novar(--gap)", "no4px"},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) EXPECT_EQ(substitute(c.text), c.expected) << c.text;
}

TEST_F(CustomPropertyTest, NewestDefinitionWinsAndListsStayShared) {
    define("--gap", "4px");
    const CustomProperty* inherited = style.custom_properties;
    parent.custom_properties = inherited;
    parent.custom_property_count = style.custom_property_count;
    define("--gap", "9px");
    EXPECT_EQ(substitute("var(--gap)"), "9px");
    // The parent's list, shared by pointer, is untouched.
    ASSERT_EQ(parent.custom_property_count, 1u);
    EXPECT_EQ(std::string(inherited[0].value, inherited[0].length), "4px");
    EXPECT_EQ(style.custom_property_count, 2u);
}

TEST_F(CustomPropertyTest, InlineTextIsCopiedAndLongResultsGrowTheBuffer) {
    std::string source = "12px";
    Atom name = atom_intern(&doc->atoms, "--w", 3);
    context.inline_declarations = 1;
    ASSERT_TRUE(custom_property_add(&context, name, source.data(), source.size()));
    context.inline_declarations = 0;
    source = "XXXX";  // the attribute's sheet is reused by the next element
    EXPECT_EQ(substitute("var(--w)"), "12px");

    std::string wide(300, 'a');
    define("--wide", wide);
    EXPECT_EQ(substitute("var(--wide) var(--wide)"), wide + " " + wide);
}

TEST_F(CustomPropertyTest, ExhaustionLeavesTheListAsItWas) {
    define("--gap", "4px");
    Atom name = atom_intern(&doc->atoms, "--w", 3);
    // Too long for the arena's current block, so copying it must allocate.
    std::string text(UINT16_MAX, 'a');
    context.inline_declarations = 1;
    uint64_t failures = 0;
    for (uint64_t nth = 1;; ++nth) {
        alloc_fail_at(nth);
        bool added = custom_property_add(&context, name, text.data(), text.size());
        alloc_fail_at(0);
        if (added) break;
        ++failures;
        EXPECT_EQ(style.custom_property_count, 1u);
        EXPECT_EQ(substitute("var(--w, none)"), "none");
    }
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(style.custom_property_count, 2u);
    EXPECT_EQ(substitute("var(--w)"), text);
    // A value longer than a list entry can hold is refused.
    std::string huge(size_t(UINT16_MAX) + 1, 'b');
    EXPECT_FALSE(custom_property_add(&context, name, huge.data(), huge.size()));
    EXPECT_EQ(style.custom_property_count, 2u);
}

}  // namespace
}  // namespace varnikui::test
