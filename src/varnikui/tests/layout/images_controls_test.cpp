// Image sizes from attributes, CSS and registered PNGs made by ImageMagick,
// and the text form controls lay out themselves (fallback measurer: at
// font-size 10px a narrow character is 5 px).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "dom/node.hpp"
#include "events/edit.hpp"
#include "layout/images_controls.hpp"
#include "support/fixtures.hpp"
#include "support/layout_fixture.hpp"
#include "support/pass_context.hpp"

namespace varnikui::test {
namespace {

// Loads short HTML pages into the fixture's document, runs layout and compares the result with
// pixel values worked out by hand. Table-driven tests reload the page for each row, so a row rests
// on its own markup and styles, while an image registered with the document outlives the reload.
// Image tests read the element's rectangle; control tests mainly read the text and fragments
// stored on the control's box, whose positions count from that box. The base style fixes the font
// size and line height that the expected numbers are built on, so changing it shifts them.
constexpr const char* IMAGES_CONTROLS_BASE_CSS = "body { margin: 0; font-size: 10px; line-height: 12px } div { display: block } ";

// The user pointer must lead to an int that is still alive whenever layout calls back, because it
// is incremented without a check.
void count_request(UiDocument*, const char*, size_t, void* user) { ++*static_cast<int*>(user); }

struct Images : LayoutTest {
    // A 300 x 150 PNG made by convert, registered as "wide.png".
    void register_wide_png() {
        TempDir dir;
        // An ASSERT macro returns from this helper only. If convert fails, the calling test
        // carries on without the image and its size checks fail as well.
        ASSERT_TRUE(run_convert({"-size", "300x150", "xc:teal", dir.file("wide.png")}));
        std::vector<unsigned char> png = read_file(dir.file("wide.png"));
        // The name goes in with an explicit length, 8 for "wide.png", and must equal the src
        // attribute, since that is what ties the img elements to these bytes.
        ASSERT_EQ(image_set(doc, "wide.png", 8, png.data(), png.size()), UI_OK);
    }
};

// Both img elements name the same source, so the counter shows whether requests are made per
// source or per element.
TEST_F(Images, AppearOnThePassAfterTheHostRegistersThem) {
    int requests = 0;
    doc->request_image = count_request;
    doc->request_user = &requests;
    load_page("<img id=i src=wide.png><img id=p src=wide.png>", std::string(IMAGES_CONTROLS_BASE_CSS) + "#p { padding: 5px }");
    layout();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(rect("i").width, 0);
    EXPECT_EQ(rect("i").height, 0);
    // The missing image counts as 0 px of content, which leaves just the two 5 px side paddings.
    EXPECT_EQ(rect("p").width, 10);
    register_wide_png();
    // The page is not reloaded here: layout alone has to notice the new image and resize both
    // elements. The request count must stay at 1, as the source is now known.
    layout();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(rect("i").width, 300);
    EXPECT_EQ(rect("i").height, 150);
    // Natural size plus padding on both sides: 300 + 10 wide and 150 + 10 high.
    EXPECT_EQ(rect("p").width, 310);
    EXPECT_EQ(rect("p").height, 160);
}

TEST_F(Images, SizeFromAttributesCssAndTheNaturalSize) {
    struct Case {
        const char* name;
        const char* css;
        const char* attributes;
        float width, height;
    };
    // The natural ratio is 2:1, and one known side gives the other: height=75 makes 150 wide,
    // width=120px makes 60 high. CSS beats the attribute for its own side only, so CSS width 100px
    // with height=75 gives 100 x 75, not 100 x 50. With border-box, the 40 px height loses 10 px
    // of padding before the ratio applies: 30 px of content height gives 60 px of width, and the
    // padding brings that to 70.
    const std::vector<Case> cases = {
        {"natural size", "", "", 300, 150},
        {"height attribute keeps the ratio", "", "height=75", 150, 75},
        {"width attribute in px", "", "width=120px", 120, 60},
        {"width attribute in percent reads the number", "", "width=50%", 50, 25},
        {"both attributes", "", "width=40 height=10", 40, 10},
        {"zero and junk attributes count as missing", "", "width=0 height=abc", 300, 150},
        {"CSS width", "#i { width: 100px }", "", 100, 50},
        {"CSS height", "#i { height: 30px }", "", 60, 30},
        {"CSS width over the attributes", "#i { width: 100px }", "width=20 height=75", 100, 75},
        {"CSS percent width of the container", "#p { width: 200px } #i { width: 50% }", "", 100, 50},
        {"border-box height without the edges", "#i { height: 40px; padding: 5px; box-sizing: border-box }", "", 70,
         40},
        {"huge attributes saturate", "", "width=99999999999999999999999 height=1", 2147483647.0f, 1},
        {"inside a float", "#p { float: left }", "height=50", 100, 50},
    };
    // Registered once ahead of the loop, so the cases also rely on the image staying with the
    // document while load_page replaces the page.
    register_wide_png();
    for (const Case& c : cases) {
        load_page(std::string("<div id=p><img id=i src=wide.png ") + c.attributes + "></div>",
                  std::string(IMAGES_CONTROLS_BASE_CSS) + c.css);
        layout();
        // Width and height here include padding, which is why the border-box row expects 70 x 40
        // and not its content size.
        UiRect r = rect("i");
        EXPECT_FLOAT_EQ(r.width, c.width) << c.name;
        EXPECT_FLOAT_EQ(r.height, c.height) << c.name;
    }
    // Every in-range attribute reads the same as before saturation set in.
    for (const char* value : {"7", "2147483646", "2147483647", "2147483648"}) {
        load_page(std::string("<img id=i src=wide.png height=1 width=") + value + ">", IMAGES_CONTROLS_BASE_CSS);
        layout();
        // A float cannot hold the three large values exactly: they all round to 2147483648, as
        // does the 2147483647.0f limit. The comparison therefore expects the same width for them,
        // and 7 is the small value that has to come through unchanged.
        EXPECT_FLOAT_EQ(rect("i").width, std::min(std::stof(value), 2147483647.0f)) << value;
    }
}

using Controls = LayoutTest;

struct Line {
    std::string text;
    float x, y, width;
};

// Fragments come back in the order layout stored them, and the expected lists depend on that
// order. A node without a box yields an empty list, so the caller's size check reports it instead
// of a null access.
std::vector<Line> control_lines_of(const UiNode* n) {
    std::vector<Line> out;
    const LayoutBox* b = n->box;
    for (uint32_t i = 0; b && i < b->fragment_count; ++i) {
        const TextFragment& f = b->fragments[i];
        // A fragment is a byte range into the box's text and has no terminator of its own, so the
        // length must be passed along.
        out.push_back({std::string(b->text + f.offset, f.length), f.x, f.y, f.width});
    }
    return out;
}

TEST_F(Controls, IntrinsicWidths) {
    struct Case {
        const char* name;
        const char* html;
        float min, max;
    };
    // Minimums scale with the font: at 16 px ten em are 160, more than the five letters need. At
    // 10 px forty digits take 200 and exceed the 100 px floor of a text field. The textarea's
    // maximum is its widest hard line, 43 characters or 215 px, while its minimum of 200 matches
    // the 40-digit word. The select adds 20 px to the 90 px of its 18-character option.
    const std::vector<Case> cases = {
        {"a text field is at least ten em", "<input id=c value=abcde style='font-size: 16px'>", 160, 160},
        {"a long text field value", "<input id=c value='0123456789012345678901234567890123456789'>", 200, 200},
        {"a textarea is at least twenty em", "<textarea id=c style='font-size: 16px'>abcde</textarea>", 320, 320},
        {"a textarea's widest hard line", "<textarea id=c>ab cd\n0123456789012345678901234567890123456789 ab\nx</textarea>",
         200, 215},
        {"a select: the widest option plus room for the arrow",
         "<select id=c><option>ab</option><option>012345678901234567</option></select>", 110, 110},
        {"a button input: its label", "<input id=c type=submit value=abcdef>", 30, 30},
        {"a placeholder sizes an empty field", "<input id=c placeholder='0123456789012345678901234'>", 125, 125},
    };
    for (const Case& c : cases) {
        load_page(c.html, IMAGES_CONTROLS_BASE_CSS);
        layout();
        LayoutContext ctx = pass_context(doc);
        // Starting at -1 makes an output that was never written stand out, since no case expects a
        // negative width.
        float min_w = -1, max_w = -1;
        control_intrinsic_widths(&ctx, by_id("c"), &min_w, &max_w);
        EXPECT_NEAR(min_w, c.min, 0.01) << c.name;
        EXPECT_NEAR(max_w, c.max, 0.01) << c.name;
    }
    // The box adds the field's edges: 1 px borders and 4 px side paddings.
    load_page("<input id=c value=abcde style='font-size: 16px'>", IMAGES_CONTROLS_BASE_CSS);
    layout();
    // 160 px of content, 2 px of borders and 8 px of padding make 170.
    EXPECT_NEAR(rect("c").width, 170, 0.01);
}

TEST_F(Controls, DisplayedText) {
    struct Case {
        const char* name;
        const char* html;
        const char* text;
        bool placeholder;
    };
    // Real content wins over a placeholder, and the flag is set only when hint text is what the
    // box shows. An empty placeholder leaves both the text and the flag empty, so it looks the
    // same as having none.
    const std::vector<Case> cases = {
        {"the value", "<input id=c value=abc placeholder=hint>", "abc", false},
        {"an empty field shows its placeholder", "<input id=c placeholder=hint>", "hint", true},
        {"an empty placeholder is nothing", "<input id=c placeholder=''>", "", false},
        {"a select shows its selected option", "<select id=c><option>one</option><option selected>two</option></select>",
         "two", false},
        {"else its first option", "<select id=c><option>one</option><option>two</option></select>", "one", false},
        {"a select without options", "<select id=c></select>", "", false},
        {"a textarea's text", "<textarea id=c placeholder=hint>ab\ncd</textarea>", "ab\ncd", false},
        {"a button's label", "<input id=c type=button value=Go>", "Go", false},
    };
    for (const Case& c : cases) {
        load_page(c.html, IMAGES_CONTROLS_BASE_CSS);
        layout();
        const LayoutBox* b = by_id("c")->box;
        ASSERT_NE(b, nullptr) << c.name;
        // The box may hold a null text pointer when there is nothing to show, and a std::string
        // must not be built from null, so an empty literal stands in for it.
        EXPECT_EQ(std::string(b->text ? b->text : "", b->text_length), c.text) << c.name;
        EXPECT_EQ(b->text_is_placeholder, c.placeholder ? 1 : 0) << c.name;
    }
}

TEST_F(Controls, LinesAndShifts) {
    const std::string eighty(80, 'x');
    const std::string forty = eighty.substr(0, 40);
    struct Case {
        const char* name;
        const char* css;
        std::string html;
        std::vector<Line> lines;  // fragment positions in the control's box
    };
    // Removing the edges puts the content at 0,0 of the control's box. Each case's own rule is
    // appended after this one, so it wins where both set the same property.
    const char* plain = "#c { border: 0; padding: 0 } ";
    // Shifts follow from the free space. The 60 px submit label in 100 px starts at (100 - 60) / 2
    // = 20, and the 12 px line in a 30 px field sits at y 9. In an rtl field the text's right end
    // meets the box's right edge: 100 - 10 = 90 for a short text and 100 - 200 = -100 for a long
    // one. A 12-letter word in a 50 px textarea is cut after ten letters.
    const std::vector<Case> cases = {
        {"a textarea breaks before the second word, the space stays", "#c { width: 20px }", "<textarea id=c>abc def</textarea>",
         {{"abc ", 0, 0, 20}, {"def", 0, 12, 15}}},
        {"hard lines, one of them empty", "#c { width: 100px }", "<textarea id=c>ab\n\ncd</textarea>",
         {{"ab", 0, 0, 10}, {"", 0, 12, 0}, {"cd", 0, 24, 10}}},
        {"80 characters break anywhere", "#c { width: 100px; overflow-wrap: anywhere }",
         "<textarea id=c>" + eighty + "</textarea>",
         {{eighty.substr(0, 20), 0, 0, 100}, {eighty.substr(0, 20), 0, 12, 100}, {eighty.substr(0, 20), 0, 24, 100},
          {eighty.substr(0, 20), 0, 36, 100}}},
        {"80 characters without overflow-wrap overflow", "#c { width: 100px; overflow-wrap: normal }",
         "<textarea id=c>" + eighty + "</textarea>", {{eighty, 0, 0, 400}}},
        {"a long word moves to its own line before it breaks", "#c { width: 50px; overflow-wrap: anywhere }",
         "<textarea id=c>ab " + forty.substr(0, 12) + "</textarea>",
         {{"ab ", 0, 0, 15}, {forty.substr(0, 10), 0, 12, 50}, {"xx", 0, 24, 10}}},
        {"an rtl textarea aligns its lines right, the trailing space on the left", "#c { width: 20px; direction: rtl }",
         "<textarea id=c>abc de</textarea>", {{" ", 0, 0, 5}, {"abc", 5, 0, 15}, {"de", 10, 12, 10}}},
        {"an rtl field shows the end of a long text", "#c { width: 100px; direction: rtl }",
         "<input id=c value=" + forty + ">", {{forty, -100, 0, 200}}},
        {"an rtl field right-aligns a short text", "#c { width: 100px; direction: rtl }", "<input id=c value=ab>",
         {{"ab", 90, 0, 10}}},
        {"an ltr field starts at the left", "#c { width: 100px }", "<input id=c value=ab>", {{"ab", 0, 0, 10}}},
        {"Hebrew then digits: two runs in visual order", "#c { width: 100px }",
         "<input id=c value='\xD7\x90\xD7\x91 12'>", {{"12", 0, 0, 10}, {"\xD7\x90\xD7\x91 ", 10, 0, 15}}},
        {"a submit label is centred", "#c { width: 100px; font-size: 20px; line-height: 24px }",
         "<input id=c type=submit value=abcdef>", {{"abcdef", 20, 0, 60}}},
        {"a button label aligned to the end", "#c { width: 100px; text-align: end }",
         "<input id=c type=button value=ab>", {{"ab", 90, 0, 10}}},
        {"an rtl button label aligned to the start", "#c { width: 100px; text-align: start; direction: rtl }",
         "<input id=c type=button value=ab>", {{"ab", 90, 0, 10}}},
        {"a label wider than the button is not shifted", "#c { width: 10px; text-align: center }",
         "<input id=c type=button value=abcdef>", {{"abcdef", 0, 0, 30}}},
        {"a tall field centres its line", "#c { width: 100px; height: 30px }", "<input id=c value=ab>",
         {{"ab", 0, 9, 10}}},
    };
    for (const Case& c : cases) {
        load_page(c.html, std::string(IMAGES_CONTROLS_BASE_CSS) + plain + c.css);
        layout();
        std::vector<Line> got = control_lines_of(by_id("c"));
        // The counts must agree before the loop indexes both lists with the same i.
        ASSERT_EQ(got.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.lines[i].text) << c.name << " line " << i;
            EXPECT_NEAR(got[i].x, c.lines[i].x, 0.01) << c.name << " line " << i;
            EXPECT_NEAR(got[i].y, c.lines[i].y, 0.01) << c.name << " line " << i;
            EXPECT_NEAR(got[i].width, c.lines[i].width, 0.01) << c.name << " line " << i;
        }
    }
}

// "…" is 5 px wide here, like any narrow character.
TEST_F(Controls, EllipsisCutsASelectOrButtonToItsBox) {
    struct Case {
        const char* name;
        const char* css;
        const char* html;
        const char* text;
        float x, width;
        // 0 means no mark, 1 a mark after the text and 2 a mark to the left of it in right-to-left
        // text.
        uint8_t ellipsis;
    };
    // The width covers the mark but the byte range does not. In 50 px the mark takes 5 and leaves
    // 45, room for nine letters. With "abcdefgh ijk" the ninth character is a space; it is
    // dropped, so eight letters and the mark make 45.
    const Case cases[] = {
        {"a select keeps what fits beside the mark", "#c { width: 50px; text-overflow: ellipsis }",
         "<select id=c><option>abcdefghijklmnop</option></select>", "abcdefghi", 0, 50, 1},
        {"spaces before the cut are dropped", "#c { width: 50px; text-overflow: ellipsis }",
         "<select id=c><option>abcdefgh ijk</option></select>", "abcdefgh", 0, 45, 1},
        {"right to left the mark comes first, on the left", "#c { width: 50px; text-overflow: ellipsis; direction: rtl }",
         "<select id=c><option>abcdefghijklmnop</option></select>", "abcdefghi", 0, 50, 2},
        {"a text that fits is left whole", "#c { width: 50px; text-overflow: ellipsis }",
         "<select id=c><option>abc</option></select>", "abc", 0, 15, 0},
        {"clip, the default, leaves the text long", "#c { width: 50px }",
         "<select id=c><option>abcdefghijklmnop</option></select>", "abcdefghijklmnop", 0, 80, 0},
        {"a button label is cut too", "#c { width: 30px; text-overflow: ellipsis }",
         "<input id=c type=button value=abcdefgh>", "abcde", 0, 30, 1},
        {"a text field keeps its text for the caret", "#c { width: 30px; text-overflow: ellipsis }",
         "<input id=c value=abcdefgh>", "abcdefgh", 0, 40, 0},
    };
    for (const Case& c : cases) {
        load_page(c.html, std::string(IMAGES_CONTROLS_BASE_CSS) + "#c { border: 0; padding: 0 } " + c.css);
        layout();
        const LayoutBox* b = by_id("c")->box;
        ASSERT_EQ(b->fragment_count, 1u) << c.name;
        const TextFragment& f = b->fragments[0];
        EXPECT_EQ(std::string(b->text + f.offset, f.length), c.text) << c.name;
        EXPECT_NEAR(f.x, c.x, 0.01) << c.name;
        EXPECT_NEAR(f.width, c.width, 0.01) << c.name;
        EXPECT_EQ(f.ellipsis, c.ellipsis) << c.name;
    }
}

TEST_F(Controls, TextStartsInsideTheEdgesWithTheBaseline) {
    load_page("<input id=c value=ab>", std::string(IMAGES_CONTROLS_BASE_CSS) + "#c { border: 2px solid; padding: 3px 6px; line-height: 20px }");
    layout();
    const LayoutBox* b = by_id("c")->box;
    ASSERT_EQ(b->fragment_count, 1u);
    // Border and padding add up on each side: 2 + 6 = 8 across and 2 + 3 = 5 down.
    EXPECT_NEAR(b->fragments[0].x, 8, 0.01);
    EXPECT_NEAR(b->fragments[0].y, 5, 0.01);
    // Half-leading (20 - 8 - 2) / 2 = 5 above the 8 px ascent.
    EXPECT_NEAR(b->fragments[0].baseline, 13, 0.01);
    // The fragment's baseline counts from the fragment's own top, the box's from the top of the
    // box: 5 + 13 = 18.
    EXPECT_NEAR(b->baseline, 18, 0.01);
    EXPECT_NEAR(b->content_height, 20, 0.01);
}

TEST_F(Controls, EditScrollOffsetsMoveTheText) {
    struct Case {
        const char* name;
        const char* css;
        const char* html;
        float scroll_x, scroll_y;
        float x, y;  // the first fragment afterwards
        float kept_y;  // the vertical offset left in the edit state
    };
    // Four 12 px lines are 48 px high, so a 24 px box hides 24 and an offset of 50 is cut to that,
    // while 10 stays. Where the height is open nothing is hidden, and 7 becomes 0. The sideways
    // offset is applied as given, even the 3 px on a textarea whose lines fit its width.
    const std::vector<Case> cases = {
        {"a field scrolls sideways; its height is open, so no vertical scroll", "#c { width: 20px }",
         "<input id=c value=abcdefgh>", 15, 7, -15, 0, 0},
        {"a textarea's vertical offset is limited to the hidden lines", "#c { width: 20px; height: 24px }",
         "<textarea id=c>a\nb\nc\nd</textarea>", 0, 50, 0, -24, 24},
        {"an offset within the range is kept", "#c { width: 20px; height: 24px }",
         "<textarea id=c>a\nb\nc\nd</textarea>", 3, 10, -3, -10, 10},
    };
    for (const Case& c : cases) {
        load_page(c.html, std::string(IMAGES_CONTROLS_BASE_CSS) + "#c { border: 0; padding: 0; min-height: 0 } " + c.css);
        UiNode* n = by_id("c");
        // The edit state is attached between load_page, which creates the node, and layout, which
        // reads the offsets from it. The test hands the pointer to the node and does not free it.
        auto* edit = static_cast<EditState*>(ui_calloc(1, sizeof(EditState)));
        ASSERT_NE(edit, nullptr);
        edit->scroll_x = c.scroll_x;
        edit->scroll_y = c.scroll_y;
        n->edit = edit;
        layout();
        ASSERT_GE(n->box->fragment_count, 1u) << c.name;
        EXPECT_NEAR(n->box->fragments[0].x, c.x, 0.01) << c.name;
        EXPECT_NEAR(n->box->fragments[0].y, c.y, 0.01) << c.name;
        // Layout writes the limited offset back into the edit state, so this reads the value after
        // the pass, not the one set above.
        EXPECT_NEAR(edit->scroll_y, c.kept_y, 0.01) << c.name;
    }
}

}  // namespace
}  // namespace varnikui::test
