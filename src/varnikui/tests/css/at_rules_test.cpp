#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "css/at_rules.hpp"
#include "css/sheets.hpp"
#include "support/sheet_fixture.hpp"

namespace varnikui {
namespace {

struct AtRuleTest : test::SheetTest {
    void parse(const std::string& css) { parse_sheet(css); }
    bool supports(const std::string& condition) {
        size_t position = 0;
        return supports_condition(&sheet, condition.data(), condition.size(), &position);
    }
    std::string atom(Atom a) { return a ? atom_str(&doc->atoms, a) : ""; }
};

TEST_F(AtRuleTest, MediaQueriesOverViewportsAndFlags) {
    const MediaEnv wide{800, 600, 0, 0}, at600{600, 900, 0, 0}, at601{601, 900, 0, 0}, square{500, 500, 0, 0},
        tall{400, 800, 0, 0}, dark{800, 600, 1, 0}, coarse{800, 600, 0, 1};
    struct Case {
        const char* prelude;
        MediaEnv env;
        bool matches;
    } cases[] = {
        {"@media screen and (max-width: 600px)", at600, true},
        {"@media screen and (max-width: 600px)", at601, false},
        {"@media all and (min-width: 601px) and (max-height: 900px)", at601, true},
        {"@media (min-height: 0)", wide, true},
        {"@media print", wide, false},
        {"@media screen, print", wide, false},
        {"@media not screen", wide, false},
        {"@media (min-width: 30em)", wide, false},
        {"@media (color)", wide, false},
        {"@media (prefers-color-scheme: dark)", wide, false},
        {"@media (prefers-color-scheme: DARK)", dark, true},
        {"@media (prefers-color-scheme: light)", dark, false},
        {"@media (prefers-color-scheme: no-preference)", wide, true},
        {"@media (hover)", wide, true},
        {"@media (hover: hover)", wide, true},
        {"@media (hover: hover)", coarse, false},
        {"@media (hover: none)", wide, false},
        {"@media (hover: none)", coarse, true},
        {"@media (pointer)", wide, true},
        {"@media (pointer: coarse)", wide, false},
        {"@media (pointer: coarse)", coarse, true},
        {"@media (pointer: fine)", coarse, false},
        {"@media (pointer: none)", coarse, false},
        {"@media (orientation: portrait)", tall, true},
        {"@media (orientation: portrait)", square, false},
        {"@media (orientation: landscape)", square, true},
        {"@media (prefers-reduced-motion: reduce)", wide, false},
        {"@media (prefers-reduced-motion: no-preference)", wide, true},
        {"@media (max-width 600px)", wide, false},
    };
    for (const Case& c : cases) {
        MediaQuery* q = media_query_parse(&sheet, c.prelude, std::strlen(c.prelude));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(media_query_matches(q, &c.env), c.matches) << c.prelude;
    }
    EXPECT_TRUE(media_query_matches(nullptr, &wide));
}

TEST_F(AtRuleTest, SupportsEvaluatesLeftToRight) {
    struct Case {
        const char* condition;
        bool holds;
    } cases[] = {
        {" (display: grid)", true},
        {" not (foo: bar)", true},
        {" (a: b) or (display: block)", true},
        {" (display: block) and (foo: bar) or (color: red)", true},
        {" (color: red) or (foo: bar) and (foo: baz)", false},
        {" ((color: red) and (margin: 0))", true},
        {" (not (color: nonsense))", true},
        {" (--anything: 1)", true},
        {" (color)", false},
        {" selector(a)", false},
        {" (color: red", false},
        {" (COLOR: Red) AND (padding: 1px 2px)", true},
        {" (color: red) andy (foo: bar)", true},
    };
    for (const Case& c : cases) EXPECT_EQ(supports(c.condition), c.holds) << c.condition;
    size_t position = 0;
    EXPECT_TRUE(css_match_keyword("and(", 4, &position, "AND"));
    EXPECT_EQ(position, 3u);
    position = 0;
    EXPECT_FALSE(css_match_keyword("andy", 4, &position, "and"));
    EXPECT_EQ(position, 0u);
}

TEST_F(AtRuleTest, KeyframesSortAndKeepTheLaterRule) {
    parse("@keyframes fade { to { opacity: 1 } from { opacity: 0 } 50%, 50% { opacity: .5; color: red } }"
          "@keyframes spin { from { opacity: 0 } } @keyframes \"spin\" { 10% 20% 30% 40% 50% 60% 70% 80% 90% 100% {} }"
          "@keyframes 5 { from {} } @keyframes empty {}");
    ASSERT_EQ(sheet.keyframes_count, 3u);
    Atom fade = atom_find(&doc->atoms, "fade", 4);
    const Keyframes* k = style_sheet_find_keyframes(&sheet, fade);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->frame_count, 4u);
    float offsets[] = {0, 0.5f, 0.5f, 1};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(k->frames[i].offset, offsets[i]);
    EXPECT_EQ(k->frames[1].declarations, k->frames[2].declarations);  // one block, two offsets
    EXPECT_EQ(k->frames[1].declaration_count, 2);
    const Keyframes* spin = style_sheet_find_keyframes(&sheet, atom_find(&doc->atoms, "spin", 4));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin, &sheet.keyframes[2]);
    ASSERT_EQ(spin->frame_count, 8u);  // eight offsets per block
    EXPECT_FLOAT_EQ(spin->frames[7].offset, 0.8f);
    EXPECT_EQ(style_sheet_find_keyframes(&sheet, atom_find(&doc->atoms, "empty", 5)), nullptr);
}

TEST_F(AtRuleTest, KeyframesHoldThirtyTwoFrames) {
    std::string css = "@keyframes many {";
    for (int i = 0; i < 5; ++i) css += " 1% 2% 3% 4% 5% 6% 7% 8% { opacity: 0 }";
    parse(css + " }");
    ASSERT_EQ(sheet.keyframes_count, 1u);
    EXPECT_EQ(sheet.keyframes[0].frame_count, 32u);
}

TEST_F(AtRuleTest, FontFacesRecordFamilyAndSource) {
    parse("@font-face { font-family: \"Body Sans\"; src: local(Body), url(\"fonts/body.ttf\") format(\"truetype\") }"
          "@font-face { FONT-FAMILY: Mono; src: url( mono.otf ); src: url(other.otf) }"
          "@font-face { src: url(orphan.ttf) } @font-face { font-family: NoSource; src: local(x) }");
    ASSERT_EQ(sheet.font_face_count, 2);
    EXPECT_EQ(atom(sheet.font_faces[0].family), "Body Sans");
    EXPECT_EQ(atom(sheet.font_faces[0].src), "fonts/body.ttf");
    EXPECT_EQ(atom(sheet.font_faces[1].family), "Mono");
    EXPECT_EQ(atom(sheet.font_faces[1].src), "mono.otf");
    std::string css;
    for (int i = 0; i < 17; ++i) css += "@font-face { font-family: F" + std::to_string(i) + "; src: url(f.ttf) }";
    style_sheet_reset(&sheet);
    parse(css);
    ASSERT_EQ(sheet.font_face_count, 16);
    EXPECT_EQ(atom(sheet.font_faces[15].family), "F15");
}

}  // namespace
}  // namespace varnikui
