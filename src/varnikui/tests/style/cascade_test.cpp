#include "style/cascade.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/alloc.hpp"

#include "css/keywords.hpp"
#include "support/cascade_fixture.hpp"
#include "support/computed_values.hpp"

namespace varnikui::test {
namespace {

struct ValueCase {
    const char* what;
    const char* css;
    const char* body;  // the element under test has id "t"
    const char* property;
    const char* expected;
};

void expect_cases(CascadeTest* test, const ValueCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ValueCase& c = cases[i];
        SCOPED_TRACE(c.what);
        test->load(std::string("<html><body>") + c.body + "</body></html>", c.css);
        EXPECT_EQ(computed_value(test->style_of("t"), c.property), c.expected);
    }
}

TEST_F(CascadeTest, RootWithoutRulesHasInitialValuesAndUserAgentBlocks) {
    load("<html><body><span id=s>x</span><div id=d></div></body></html>");
    const ComputedStyle& span = style_of("s");
    EXPECT_EQ(span.display, DISPLAY_INLINE);
    EXPECT_FLOAT_EQ(span.font_size, 16);
    EXPECT_FLOAT_EQ(span.font_weight, 400);
    EXPECT_EQ(span.color, 0xFF000000u);
    EXPECT_EQ(style_of("d").display, DISPLAY_BLOCK);
    EXPECT_FLOAT_EQ(doc->body->style->margin[0].value, 8);
}

TEST_F(CascadeTest, OriginImportanceSpecificityAndOrder) {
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

TEST_F(CascadeTest, UserAgentImportantBeatsAuthorNormalButNotAuthorImportant) {
    const char ua_extra[] = "p{color:red!important}";
    ASSERT_EQ(style_sheet_parse(doc->ua_sheet, ua_extra, sizeof ua_extra - 1), UI_OK);
    load("<html><body><p id=a></p><p id=b></p></body></html>", "#a{color:blue}#b{color:blue!important}");
    EXPECT_EQ(style_of("a").color, 0xFFFF0000u);
    EXPECT_EQ(style_of("b").color, 0xFF0000FFu);
}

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

TEST_F(CascadeTest, DirAndLangAttributes) {
    load("<html><body><div id=r dir=rtl><p id=in></p><p id=l dir=LTR></p><p id=x dir=up></p></div>"
         "<div lang=ko><span id=ko></span><span id=empty lang=''></span></div></body></html>");
    EXPECT_EQ(style_of("r").direction, KW_RTL);
    EXPECT_EQ(style_of("r").unicode_bidi, KW_ISOLATE);
    EXPECT_EQ(style_of("in").direction, KW_RTL);
    EXPECT_EQ(style_of("in").unicode_bidi, KW_NORMAL);
    EXPECT_EQ(style_of("l").direction, KW_LTR);
    EXPECT_EQ(style_of("l").unicode_bidi, KW_ISOLATE);
    EXPECT_EQ(style_of("x").direction, KW_RTL);
    EXPECT_EQ(style_of("x").unicode_bidi, KW_NORMAL);
    EXPECT_EQ(style_of("ko").lang, atom_find(&doc->atoms, "ko", 2));
    EXPECT_NE(style_of("ko").lang, 0u);
    EXPECT_EQ(style_of("empty").lang, 0u);
}

TEST_F(CascadeTest, InlineListsOutliveTheNextElement) {
    load("<html><body><div id=a style='box-shadow:1px 2px red;text-shadow:3px 4px blue;transform:scale(2)'>"
         "</div><div id=b style='box-shadow:5px 6px lime;text-shadow:7px 8px navy;transform:rotate(9deg)'>"
         "</div></body></html>");
    const ComputedStyle& a = style_of("a");
    const ComputedStyle& b = style_of("b");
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
        EXPECT_EQ(style_of("t").unicode_bidi, KW_ISOLATE);
    }
}

TEST_F(CascadeTest, DirAutoReadsAnEditedValue) {
    load("<html><body><input id=t dir=auto value=abc></body></html>");
    UiNode* input = by_id("t");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(style_of("t").direction, KW_LTR);
    const char hebrew[] = "\u05E9";
    input->text = static_cast<char*>(ui_malloc(sizeof hebrew));
    std::memcpy(input->text, hebrew, sizeof hebrew);
    input->text_length = sizeof hebrew - 1;
    input->text_capacity = sizeof hebrew;
    input->value_edited = 1;
    ASSERT_TRUE(style_all());
    EXPECT_EQ(style_of("t").direction, KW_RTL);
}

}  // namespace
}  // namespace varnikui::test
