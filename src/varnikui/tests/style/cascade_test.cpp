/*
 * Runs small HTML documents through the cascade and checks the computed result, either as property
 * text or as raw ComputedStyle fields. Table-driven tests hand their rows to one helper that
 * loads, styles and compares a document per row. Other tests edit the node tree after loading and
 * must call style_all() before they read a style again. The last tests call the rule matcher and
 * the style computation directly and use alloc_fail_at() to force their failure paths. That
 * setting outlives the call it was meant for, so it is put back to 0 before anything else runs.
 */
#include "style/cascade.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/alloc.hpp"

#include "css/keywords.hpp"
#include "style/rule_index.hpp"
#include "support/cascade_fixture.hpp"
#include "support/computed_values.hpp"

namespace varnikui::test {
namespace {

// One row of a table test. The body is a fragment whose open tags may be left for the HTML parser
// to close, and the expected text must match computed_value() exactly, so colours are written as
// rgb() and lengths as resolved px.
struct ValueCase {
    const char* what;
    const char* css;
    const char* body;  // the element under test has id "t"
    const char* property;
    const char* expected;
};

// Takes the fixture as a pointer because a free function has no access to its members. A mismatch
// is reported with EXPECT, so the remaining rows still run, and the trace adds the row's
// description to the failure message.
void expect_cases(CascadeTest* test, const ValueCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ValueCase& c = cases[i];
        SCOPED_TRACE(c.what);
        // The leading std::string makes the chain a string concatenation; two C string pointers
        // cannot be added.
        test->load(std::string("<html><body>") + c.body + "</body></html>", c.css);
        EXPECT_EQ(computed_value(test->style_of("t"), c.property), c.expected);
    }
}

// No author CSS is passed, so the block display of the div and the 8px body margin have to come
// from the user-agent rules, while the span shows the defaults.
TEST_F(CascadeTest, RootWithoutRulesHasInitialValuesAndUserAgentBlocks) {
    load("<html><body><span id=s>x</span><div id=d></div></body></html>");
    const ComputedStyle& span = style_of("s");
    EXPECT_EQ(span.display, DISPLAY_INLINE);
    EXPECT_FLOAT_EQ(span.font_size, 16);
    EXPECT_FLOAT_EQ(span.font_weight, 400);
    // Colours are packed as alpha, red, green, blue from the top byte down, so this is opaque
    // black and not zero.
    EXPECT_EQ(span.color, 0xFF000000u);
    EXPECT_EQ(style_of("d").display, DISPLAY_BLOCK);
    EXPECT_FLOAT_EQ(doc->body->style->margin[0].value, 8);
}

// Each row sets two sources against each other so that the wrong precedence gives a different
// value. The length rows trace as follows: 2em of the default 16px is 32px, so a width of 10em is
// 320px although it is declared before the font size; nested 2em divs give 32px and then 64px;
// 2rem with a 10px root is 20px; and 21.44px is 0.67 times 32px, where the inherited 16px would
// give 10.72px.
TEST_F(CascadeTest, OriginImportanceSpecificityAndOrder) {
    // The border rows depend on when a colour is resolved. An unset border colour takes the
    // element's final colour, red, but an explicit currentcolor is resolved when its declaration
    // is applied, so it keeps the lime inherited from the parent although color:red follows in the
    // same rule. The two media rows together need a viewport wider than 500px.
    const ValueCase cases[] = {
        {"later rule wins at equal specificity", ".a{color:red}.b{color:blue}", "<p id=t class='b a'>",
         "color", "rgb(0, 0, 255)"},
        {"higher specificity wins over order", "#t{color:red}p{color:blue}", "<p id=t>", "color",
         "rgb(255, 0, 0)"},
        {"author beats a more specific user-agent rule", "a{color:green}", "<a id=t href=x>", "color",
         "rgb(0, 128, 0)"},
        {"author important beats author normal", "p{color:blue!important}#t{color:red}", "<p id=t>",
         "color", "rgb(0, 0, 255)"},
        {"inline beats every normal rule", "#t.c{color:red}", "<p id=t class=c style='color:lime'>", "color",
         "rgb(0, 255, 0)"},
        {"author important beats inline normal", "p{color:red!important}", "<p id=t style='color:lime'>",
         "color", "rgb(255, 0, 0)"},
        {"inline important beats everything", "#t{color:red!important}",
         "<p id=t style='color:lime!important'>", "color", "rgb(0, 255, 0)"},
        {"a rule counts once, with its best selector", "p,#t{color:red}.c{color:blue}", "<p id=t class=c>",
         "color", "rgb(255, 0, 0)"},
        {"font size reaches em in the same rule", "#t{width:10em;font-size:2em}", "<div id=t>", "width",
         "320px"},
        {"em font size of an em parent", "div{font-size:2em}", "<div><div id=t>", "font-size", "64px"},
        {"rem is the root's size", "html{font-size:10px}#t{font-size:3rem;margin-top:2rem}", "<p id=t>",
         "margin-top", "20px"},
        {"percent font size", "div{font-size:150%}", "<div id=t>", "font-size", "24px"},
        {"user-agent em margins use the element's size", "", "<h1 id=t>", "margin-top", "21.44px"},
        {"no border style zeroes the widths", "#t{border-width:5px}", "<div id=t>", "border-left-width",
         "0px"},
        {"border shorthand keeps its widths", "#t{border:5px solid;color:red}", "<div id=t>",
         "border-bottom-width", "5px"},
        {"unset border colour follows the colour", "#t{border:5px solid;color:red}", "<div id=t>",
         "border-right-color", "rgb(255, 0, 0)"},
        {"a set border colour stays", "#t{border:1px solid;border-top-color:blue;color:red}", "<div id=t>",
         "border-top-color", "rgb(0, 0, 255)"},
        {"currentcolor border takes the colour at that moment", "#t{border-color:currentcolor;color:red}",
         "<div style='color:lime'><div id=t>", "border-left-color", "rgb(0, 255, 0)"},
        {"media rule outside the viewport", "@media (max-width:500px){#t{color:red}}", "<p id=t>", "color",
         "rgb(0, 0, 0)"},
        {"media rule inside the viewport", "@media (min-width:500px){#t{color:red}}", "<p id=t>", "color",
         "rgb(255, 0, 0)"},
    };
    expect_cases(this, cases, std::size(cases));
}

// Covers the part of the order that the author CSS in the tables cannot reach: important
// user-agent rules rank above normal author rules, and important author rules rank below them only
// by specificity-independent origin, so the p rule loses to #b but beats #a.
TEST_F(CascadeTest, UserAgentImportantBeatsAuthorNormalButNotAuthorImportant) {
    const char ua_extra[] = "p{color:red!important}";
    // The extra rule has to be in the user-agent sheet before load() computes the styles. The
    // length leaves out the terminating null.
    ASSERT_EQ(style_sheet_parse(doc->ua_sheet, ua_extra, sizeof ua_extra - 1), UI_OK);
    load("<html><body><p id=a></p><p id=b></p></body></html>", "#a{color:blue}#b{color:blue!important}");
    // Red wins although #a is more specific than p, because importance is compared before
    // specificity.
    EXPECT_EQ(style_of("a").color, 0xFFFF0000u);
    EXPECT_EQ(style_of("b").color, 0xFF0000FFu);
}

// Every row starts from a span, so a block-level result must come from the float or position. A
// float turns the inline variants of flex, grid and table into their block forms and a table cell
// into a plain block. Absolute and fixed positioning do the same for inline-table and table-row
// but leave inline-flex and inline-grid alone. Relative positioning changes nothing, and none is
// never turned into a box.
TEST_F(CascadeTest, Blockification) {
    const ValueCase cases[] = {
        {"floated span", "#t{float:left}", "<span id=t>", "display", "block"},
        {"floated inline-flex", "#t{float:right;display:inline-flex}", "<span id=t>", "display", "flex"},
        {"floated inline-grid", "#t{float:right;display:inline-grid}", "<span id=t>", "display", "grid"},
        {"floated inline-table", "#t{float:left;display:inline-table}", "<span id=t>", "display", "table"},
        {"floated table cell", "#t{float:left;display:table-cell}", "<span id=t>", "display", "block"},
        {"absolute span", "#t{position:absolute}", "<span id=t>", "display", "block"},
        {"fixed inline-block", "#t{position:fixed;display:inline-block}", "<span id=t>", "display", "block"},
        {"absolute inline-table", "#t{position:absolute;display:inline-table}", "<span id=t>", "display",
         "table"},
        {"absolute table row", "#t{position:absolute;display:table-row}", "<span id=t>", "display", "block"},
        // By design a positioned inline flex or grid container keeps its display.
        {"absolute inline-flex", "#t{position:absolute;display:inline-flex}", "<span id=t>", "display",
         "inline-flex"},
        {"fixed inline-grid", "#t{position:fixed;display:inline-grid}", "<span id=t>", "display",
         "inline-grid"},
        {"relative span stays inline", "#t{position:relative}", "<span id=t>", "display", "inline"},
        {"none stays none", "#t{float:left;display:none}", "<span id=t>", "display", "none"},
    };
    expect_cases(this, cases, std::size(cases));
}

// A valid dir attribute sets the direction and isolates the element. The direction is inherited
// but the isolation is not, so the child without the attribute is rtl with normal unicode-bidi.
TEST_F(CascadeTest, DirAndLangAttributes) {
    load("<html><body><div id=r dir=rtl><p id=in></p><p id=l dir=LTR></p><p id=x dir=up></p></div>"
         "<div lang=ko><span id=ko></span><span id=empty lang=''></span></div></body></html>");
    EXPECT_EQ(style_of("r").direction, KW_RTL);
    EXPECT_EQ(style_of("r").unicode_bidi, KW_ISOLATE);
    EXPECT_EQ(style_of("in").direction, KW_RTL);
    EXPECT_EQ(style_of("in").unicode_bidi, KW_NORMAL);
    // The attribute value is matched without regard to case.
    EXPECT_EQ(style_of("l").direction, KW_LTR);
    EXPECT_EQ(style_of("l").unicode_bidi, KW_ISOLATE);
    // An unknown value counts as no attribute: the direction still comes from the rtl parent and
    // the element is not isolated.
    EXPECT_EQ(style_of("x").direction, KW_RTL);
    EXPECT_EQ(style_of("x").unicode_bidi, KW_NORMAL);
    EXPECT_EQ(style_of("ko").lang, atom_find(&doc->atoms, "ko", 2));
    // Guards the comparison above, which would also hold if the atom were missing and both sides
    // were 0.
    EXPECT_NE(style_of("ko").lang, 0u);
    // An empty lang overrides the inherited ko with 0 instead of being ignored.
    EXPECT_EQ(style_of("empty").lang, 0u);
}

// Both elements carry the same three kinds of list with different values. If the first style still
// pointed into storage reused for the second, its shadows and transform would show the values of
// b.
TEST_F(CascadeTest, InlineListsOutliveTheNextElement) {
    load("<html><body><div id=a style='box-shadow:1px 2px red;text-shadow:3px 4px blue;transform:scale(2)'>"
         "</div><div id=b style='box-shadow:5px 6px lime;text-shadow:7px 8px navy;transform:rotate(9deg)'>"
         "</div></body></html>");
    const ComputedStyle& a = style_of("a");
    const ComputedStyle& b = style_of("b");
    // The counts are asserted before the lists are indexed, so a missing list ends the test
    // instead of reading through an invalid pointer.
    ASSERT_EQ(a.box_shadow_count, 1);
    ASSERT_EQ(b.box_shadow_count, 1);
    EXPECT_EQ(a.box_shadows[0].x, 1);
    EXPECT_EQ(a.box_shadows[0].color, 0xFFFF0000u);
    EXPECT_EQ(b.box_shadows[0].x, 5);
    ASSERT_EQ(a.text_shadow_count, 1);
    EXPECT_EQ(a.text_shadows[0].y, 4);
    EXPECT_EQ(b.text_shadows[0].y, 8);
    ASSERT_EQ(a.transform_count, 1);
    EXPECT_EQ(a.transforms[0].kind, TRANSFORM_SCALE);
    EXPECT_EQ(b.transforms[0].kind, TRANSFORM_ROTATE);
}

// Where text decides the direction, the parent has the opposite one, so the result cannot be mere
// inheritance. In the nested row the digit 1 is not strong and the Hebrew letter comes before the
// Latin a in document order, giving rtl. In the isolate row the letter between U+2067 and U+2069
// is passed over, so abc decides and the result is ltr.
TEST_F(CascadeTest, DirAutoFollowsTheFirstStrongText) {
    struct Case {
        const char* what;
        const char* body;  // inside a parent whose direction is given
        const char* parent_dir;
        uint8_t expected;
    } cases[] = {
        {"Hebrew text", "<div id=t dir=auto>\u05E9\u05DC\u05D5\u05DD</div>", "ltr", KW_RTL},
        {"Latin text in an rtl parent", "<div id=t dir=auto>abc</div>", "rtl", KW_LTR},
        {"digits keep the inherited ltr", "<div id=t dir=auto>123 456</div>", "ltr", KW_LTR},
        {"digits keep the inherited rtl", "<div id=t dir=auto>123</div>", "rtl", KW_RTL},
        {"nested text in document order", "<div id=t dir=auto><span> 1 </span><b><i>\u05D0</i></b>a</div>",
         "ltr", KW_RTL},
        {"a descendant with its own dir is skipped",
         "<div id=t dir=auto><span dir=ltr>abc</span>\u05D0</div>", "ltr", KW_RTL},
        {"script and style contents are skipped",
         "<div id=t dir=auto><script>abc</script><style>p{}</style>\u05D0</div>", "ltr", KW_RTL},
        {"a textarea inside is skipped", "<div id=t dir=auto><textarea>abc</textarea>\u05D0</div>", "ltr",
         KW_RTL},
        {"an input's value decides", "<input id=t dir=auto value='\u05D0bc'>", "ltr", KW_RTL},
        {"an input without a value keeps the inherited", "<input id=t dir=auto>", "rtl", KW_RTL},
        {"a textarea's text", "<textarea id=t dir=AUTO>\u05D0</textarea>", "ltr", KW_RTL},
        {"isolates hide their text", "<div id=t dir=auto>\u2067\u05D0\u2069abc</div>", "rtl", KW_LTR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(std::string("<html><body><div dir=") + c.parent_dir + ">" + c.body + "</div></body></html>");
        EXPECT_EQ(style_of("t").direction, c.expected);
        // dir=auto isolates the element even when no strong character is found and the direction
        // is inherited.
        EXPECT_EQ(style_of("t").unicode_bidi, KW_ISOLATE);
    }
}

// Puts a generated box with Latin text in front of the Hebrew letter. If the scan entered that box
// it would meet abc first and give ltr.
TEST_F(CascadeTest, DirAutoSkipsGeneratedBoxes) {
    load("<html><body><div id=t dir=auto>\u05D0</div></body></html>");
    UiNode* element = by_id("t");
    ASSERT_NE(element, nullptr);
    // The explicit this-> is needed because the local variable named element hides the fixture's
    // method.
    UiNode* before = this->element("::before");
    // Set before the node is inserted and styled, as this field is what marks it as a generated
    // box and not an ordinary child.
    before->pseudo_kind = PSEUDO_BEFORE;
    ASSERT_EQ(append_child(before, text("abc")), UI_OK);
    ASSERT_EQ(insert(element, before, element->first_child), UI_OK);
    // The tree was changed by hand after load(), so the styles have to be computed again.
    ASSERT_TRUE(style_all());
    EXPECT_EQ(style_of("t").direction, KW_RTL);
}

// The value attribute stays abc throughout. Only the node's own text changes, so a switch to rtl
// shows that the edited text takes precedence over the attribute.
TEST_F(CascadeTest, DirAutoReadsAnEditedValue) {
    load("<html><body><input id=t dir=auto value=abc></body></html>");
    UiNode* input = by_id("t");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(style_of("t").direction, KW_LTR);
    const char hebrew[] = "\u05E9";
    // The buffer is handed over to the node and is not freed here, so it must come from the
    // program's own allocator.
    input->text = static_cast<char*>(ui_malloc(sizeof hebrew));
    std::memcpy(input->text, hebrew, sizeof hebrew);
    // The length excludes the terminating null and the capacity includes it: the letter takes two
    // bytes in UTF-8, so they are 2 and 3.
    input->text_length = sizeof hebrew - 1;
    input->text_capacity = sizeof hebrew;
    // Marks the text as the current value; both the text and this flag are set before the styles
    // are computed again.
    input->value_edited = 1;
    ASSERT_TRUE(style_all());
    EXPECT_EQ(style_of("t").direction, KW_RTL);
}

// A declaration whose var() cannot be resolved is dropped, so width stays auto and color stays
// inherited. The nesting limit is pinned from both sides: width:var(--v7) goes through eight
// references down to 3px and resolves, while starting from --v8 needs nine and is dropped. The
// two-name and cycle rows are dropped in the same way. In the calc() row the inner closing
// parenthesis must not end the fallback, which then gives 1px + 2px = 3px.
TEST_F(CascadeTest, CustomPropertiesThroughTheCascade) {
    const ValueCase cases[] = {
        {"inherited custom property", ".p{--gap:4px}#t{margin:var(--gap)}", "<div class=p><p id=t>",
         "margin-left", "4px"},
        {"a redefinition reaches the element", ".p{--gap:4px}#t{--gap:9px;margin:var(--gap)}",
         "<div class=p><p id=t>", "margin-top", "9px"},
        {"a redefinition reaches descendants", ".p{--gap:4px}.q{--gap:9px}#t{margin:var(--gap)}",
         "<div class=p><div class=q><p id=t>", "margin-top", "9px"},
        {"a sibling's redefinition does not", ".p{--gap:4px}.q{--gap:9px}#t{margin:var(--gap)}",
         "<div class=p><div class=q></div><p id=t>", "margin-top", "4px"},
        {"missing with fallback", "#t{color:var(--missing, red)}", "<p id=t>", "color", "rgb(255, 0, 0)"},
        {"missing without fallback keeps the inherited", "#t{color:var(--missing)}",
         "<div style='color:blue'><p id=t>", "color", "rgb(0, 0, 255)"},
        {"a defined value beats the fallback", "#t{--c:green;color:var(--c, blue)}", "<p id=t>", "color",
         "rgb(0, 128, 0)"},
        {"spaces inside the reference", "#t{--w:10px;width:var( --w )}", "<p id=t>", "width", "10px"},
        {"two names are dropped", "#t{--w:10px;width:var(--w --x)}", "<p id=t>", "width", "auto"},
        {"a cycle is dropped", "#t{--a:var(--b);--b:var(--a);width:var(--a)}", "<p id=t>", "width", "auto"},
        {"a fallback with parentheses", "#t{width:var(--x, calc(1px + 2px))}", "<p id=t>", "width", "3px"},
        {"nine nested levels resolve",
         "#t{--v0:3px;--v1:var(--v0);--v2:var(--v1);--v3:var(--v2);--v4:var(--v3);--v5:var(--v4);"
         "--v6:var(--v5);--v7:var(--v6);width:var(--v7)}",
         "<p id=t>", "width", "3px"},
        {"ten nested levels are dropped",
         "#t{--v0:3px;--v1:var(--v0);--v2:var(--v1);--v3:var(--v2);--v4:var(--v3);--v5:var(--v4);"
         "--v6:var(--v5);--v7:var(--v6);--v8:var(--v7);width:var(--v8)}",
         "<p id=t>", "width", "auto"},
        {"a shorthand holding var()", "#t{--b:2px solid red;border:var(--b)}", "<p id=t>", "border-left-color",
         "rgb(255, 0, 0)"},
        // By design the size longhand of a substituted font shorthand arrives too late.
        {"font through var() keeps the size", "#t{--f:bold 30px serif;font:var(--f)}", "<p id=t>",
         "font-size", "16px"},
        {"font through var() sets the weight", "#t{--f:bold 30px serif;font:var(--f)}", "<p id=t>",
         "font-weight", "700"},
        {"a style attribute's custom property outlives the next element", "#t{width:var(--w)}",
         "<div style='--w:7px'><p id=t style='--zz:123456789;color:red'>", "width", "7px"},
        {"custom properties of a style attribute are inherited", "",
         "<div style='--w:7px'><p style='color:red'></p><p id=t style='width:var(--w)'>", "width", "7px"},
    };
    expect_cases(this, cases, std::size(cases));
}

// The author CSS is empty in every row, so the values come from the user-agent rules. The radio
// corner of 7px is half its 14px size, which makes it a circle, while the checkbox keeps square
// corners. The disabled div stays at opacity 1, so the attribute alone is not enough to dim an
// element.
TEST_F(CascadeTest, UserAgentControlStyles) {
    const ValueCase cases[] = {
        {"disabled button", "", "<button id=t disabled>", "opacity", "0.5"},
        {"disabled input", "", "<input id=t disabled>", "opacity", "0.5"},
        {"disabled textarea", "", "<textarea id=t disabled></textarea>", "opacity", "0.5"},
        {"disabled select", "", "<select id=t disabled></select>", "opacity", "0.5"},
        {"enabled button", "", "<button id=t>", "opacity", "1"},
        {"disabled div", "", "<div id=t disabled>", "opacity", "1"},
        {"radio width", "", "<input id=t type=radio>", "width", "14px"},
        {"radio height", "", "<input id=t type=radio>", "height", "14px"},
        {"radio corner", "", "<input id=t type=radio>", "border-bottom-right-radius", "7px"},
        {"radio padding", "", "<input id=t type=radio>", "padding-left", "0px"},
        {"radio right margin", "", "<input id=t type=radio>", "margin-right", "4px"},
        {"checkbox square corner", "", "<input id=t type=checkbox>", "border-top-left-radius", "0px"},
        {"checkbox right margin", "", "<input id=t type=checkbox>", "margin-right", "4px"},
        {"text input padding", "", "<input id=t>", "padding-left", "4px"},
        {"text input border colour", "", "<input id=t>", "border-top-color", "rgb(128, 128, 128)"},
        {"span stays inline", "", "<span id=t>", "display", "inline"},
        {"label stays inline", "", "<label id=t>", "display", "inline"},
        {"unknown tag stays inline", "", "<blink id=t>", "display", "inline"},
    };
    expect_cases(this, cases, std::size(cases));
}

// Pseudo-element rules for placeholders and selections end up as fields in the style of the
// element itself. A value of 0 means that no rule set the colour, which differs from opaque black,
// 0xFF000000.
TEST_F(CascadeTest, PlaceholderAndSelectionColours) {
    load("<html><body><p id=p style='color:green'><span id=s></span></p><input id=i><textarea id=ta></textarea>"
         "<div id=d></div></body></html>",
         "input::placeholder{color:red}textarea::placeholder{color:var(--c, blue)}"
         "p::selection{background-color:navy;color:currentcolor}");
    EXPECT_EQ(style_of("i").placeholder_color, 0xFFFF0000u);
    // No --c is defined, so the var() fallback, blue, applies inside a pseudo-element rule too.
    EXPECT_EQ(style_of("ta").placeholder_color, 0xFF0000FFu);
    EXPECT_EQ(style_of("d").placeholder_color, 0u);
    EXPECT_EQ(style_of("p").selection_background, 0xFF000080u);
    // currentcolor resolves to the paragraph's own green from its style attribute.
    EXPECT_EQ(style_of("p").selection_color, 0xFF008000u);
    // Selection colours are inherited; placeholder colours are not.
    EXPECT_EQ(style_of("s").selection_background, 0xFF000080u);
    EXPECT_EQ(style_of("d").selection_background, 0u);

    load("<html><body><input id=i></body></html>", "input{color:red}");
    // The input's own red is not copied into either field; they stay unset until a pseudo-element
    // rule sets them.
    EXPECT_EQ(style_of("i").placeholder_color, 0u);
    EXPECT_EQ(style_of("i").selection_color, 0u);
}

// The index's candidate lists and the linear scan find the same rules with
// the same best specificities, in the same cascade order.
TEST_F(CascadeTest, IndexAndLinearScanAgree) {
    // The sheet mixes universal, tag, class, id, compound and descendant selectors with selector
    // lists, so that one rule can be found through several keys. The rule for a 10px viewport and
    // the class .missing must not add matches in either path.
    load("<html><body><div id=a class='x y'><p id=b class=y></p><span id=c></span><p id=d class=z>"
         "</p></div></body></html>",
         "*{margin:0}p{color:red}.y{color:blue}#a{color:green}.x.y,#a,div{width:1px}p,.y,#b{height:1px}"
         "div .y{order:1}.z,p.z,#d.z{order:2}@media (max-width:10px){p{order:3}}span,.missing{order:4}");
    StyleSheet* sheet = doc->author_sheet;
    for (const char* id : {"a", "b", "c", "d"}) {
        SCOPED_TRACE(id);
        UiNode* element = by_id(id);
        MatchedRule indexed[MAX_MATCHED_RULES], linear[MAX_MATCHED_RULES];
        // The index must already exist from load(), since its stamp is overwritten next.
        ASSERT_NE(sheet->index, nullptr);
        // Stamps must still deduplicate across the counter's wrap.
        sheet->index->stamp = UINT32_MAX;
        uint32_t n = sheet_match_rules(sheet, 1, element, indexed, 0);
        // Both results are sorted before they are compared, because the two paths may find the
        // rules in a different sequence.
        matched_rules_sort(indexed, n);
        // Without an index the next call has to build one, and that is the allocation made to fail
        // below.
        rule_index_free(sheet);
        alloc_fail_at(1);  // the index cannot be built: linear scan
        uint32_t m = sheet_match_rules(sheet, 1, element, linear, 0);
        alloc_fail_at(0);
        // Proves that the second result came from the linear scan and not from a rebuilt index.
        EXPECT_EQ(sheet->index, nullptr);
        matched_rules_sort(linear, m);
        ASSERT_EQ(n, m);
        // With fewer than two matches the comparison of the order would prove nothing.
        EXPECT_GT(n, 1u);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(indexed[i].rule, linear[i].rule) << i;
            EXPECT_EQ(indexed[i].specificity, linear[i].specificity) << i;
            EXPECT_EQ(indexed[i].order, linear[i].order) << i;
            // The origin passed as the second argument sits in the top byte of the order, so
            // sorting by it puts the origin ahead of the position in the sheet.
            EXPECT_EQ(indexed[i].order >> 24, 1u);
        }
        // The next call builds the index again.
        sheet_match_rules(sheet, 1, element, linear, 0);
        EXPECT_NE(sheet->index, nullptr);
    }
}

// All 300 rules match the element, which is more than the result array can hold. Matching has to
// stop at the limit instead of writing past the end, with the index and without it.
TEST_F(CascadeTest, MatchingStopsAtTheRuleLimit) {
    std::string css;
    for (int i = 0; i < 300; ++i) css += ".c{order:" + std::to_string(i) + "}";
    load("<html><body><p id=t class=c></p></body></html>", css);
    MatchedRule rules[MAX_MATCHED_RULES];
    UiNode* element = by_id("t");
    EXPECT_EQ(sheet_match_rules(doc->author_sheet, 1, element, rules, 0), MAX_MATCHED_RULES);
    // The last argument is the number of entries already in the array. The return value is the new
    // total, not the number added, so it is the limit again although only the slots after 250
    // could be filled.
    EXPECT_EQ(sheet_match_rules(doc->author_sheet, 1, element, rules, 250), MAX_MATCHED_RULES);
    rule_index_free(doc->author_sheet);
    // Makes building the index fail, so the limit is checked in the linear scan as well, this time
    // starting from 100 entries.
    alloc_fail_at(1);
    EXPECT_EQ(sheet_match_rules(doc->author_sheet, 1, element, rules, 100), MAX_MATCHED_RULES);
    alloc_fail_at(0);
    // Reaching the limit does not fail the computation: the element still has a style with its
    // user-agent display.
    EXPECT_EQ(computed_value(style_of("t"), "display"), "block");
}

// Every list of a style attribute is copied out of the scratch sheet, which
// the next element reuses; when a copy cannot be made the computation fails
// rather than keep a pointer into that sheet.
TEST_F(CascadeTest, AFailedCopyOfAnInlineListFailsTheComputation) {
    load("<html><body><div id=t style='box-shadow:1px 2px red;transform:scale(2)'></div></body></html>");
    UiNode* element = by_id("t");
    // The nodes' styles live in the arena that is freed repeatedly below, so their pointers are
    // dropped first.
    node_drop_style_pointers(doc->document_node);
    Arena* arena = &doc->style_arenas[doc->style_arena_current];
    // Tells whether a pointer lies within the data of one of the arena's blocks, which separates a
    // copied list from one still in the scratch sheet.
    auto in_arena = [&](const void* p) {
        for (ArenaBlock* b = arena->first; b; b = b->next)
            if (p >= arena_block_data(b) && p < arena_block_data(b) + b->capacity) return true;
        return false;
    };
    // Blocks that hold one style each, so every copied list needs an allocation of its own.
    auto compute = [&](uint64_t fail_at) {
        // Starting from a fresh arena gives each run the same allocations, but it also invalidates
        // the style returned by the previous run. Results must be checked before the next call.
        arena_free(arena);
        arena_init(arena, sizeof(ComputedStyle) + 16);
        alloc_fail_at(fail_at);
        const ComputedStyle* style = style_compute(doc, element, nullptr);
        alloc_fail_at(0);
        return style;
    };
    compute(0);  // warms the scratch sheet and the rule indexes
    // Counts the allocations of one warmed run. The number is reused below to choose which
    // allocation fails, so it must not include the one-time work of the first run.
    uint64_t before = alloc_call_count();
    const ComputedStyle* style = compute(0);
    uint64_t calls = alloc_call_count() - before;
    ASSERT_NE(style, nullptr);
    ASSERT_EQ(style->box_shadow_count, 1);
    EXPECT_TRUE(in_arena(style->box_shadows));
    EXPECT_TRUE(in_arena(style->transforms));
    // At least one allocation for the style and one for each of the two lists.
    ASSERT_GE(calls, 3u);
    // The last allocation is the last list's copy.
    EXPECT_EQ(compute(calls), nullptr);
    // Fails each allocation in turn. A null result is acceptable; a style that is returned must
    // have each list either empty or copied into the arena.
    for (uint64_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(nth);
        style = compute(nth);
        if (!style) continue;
        EXPECT_TRUE(!style->box_shadow_count || in_arena(style->box_shadows));
        EXPECT_TRUE(!style->transform_count || in_arena(style->transforms));
    }
    // Leaves the document with an empty, initialised arena in place of the one with the tiny
    // blocks.
    arena_free(arena);
    arena_init(arena, 0);
}

}  // namespace
}  // namespace varnikui::test
