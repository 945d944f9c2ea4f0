// Inline layout with the fallback measurer: at font-size 10px a narrow
// character and a space are 5 px, a wide one 10 px, "…" 5 px; a 12 px line
// puts the baseline 9 px below the line top.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "dom/node.hpp"
#include "layout/inline.hpp"
#include "layout/inline_items.hpp"
#include "text/measurer.hpp"
#include "support/layout_fixture.hpp"

namespace varnikui::test {
namespace {

// page() puts this before each test's own CSS, so a test's rules come later and win ties. With no
// body margin, expected positions count from 0, and every expected width is a multiple of 5 px
// unless edges or indents add to it.
constexpr const char* INLINE_BASE_CSS = "body { margin: 0; font-size: 10px; line-height: 12px } div { display: block } ";

using InlinePiece = TextPiece;

// Fragment texts of the element's text in document order, lines separated
// by "|" and fragments on one line by "/".
std::string inline_lines_of(const UiNode* n) {
    std::vector<InlinePiece> pieces;
    text_pieces(n, pieces);
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Two fragments count as one line only if their tops are equal, so this notation suits
        // text of a single font size. Runs of different heights on one line, such as those in
        // LineHeightsAndRunHeight, can have different tops although their baselines agree.
        if (i > 0) out += pieces[i].rect.y != pieces[i - 1].rect.y ? "|" : "/";
        out += pieces[i].text;
    }
    return out;
}

struct InlineLayout : LayoutTest {
    // Each call loads a new page and lays it out in a viewport 600 px high. Tests look their nodes
    // and pieces up again after it rather than keeping pointers from the page before.
    void page(const std::string& html, const std::string& css, float width = 800) {
        load_page(html, std::string(INLINE_BASE_CSS) + css);
        layout(width, 600);
    }
    std::vector<InlinePiece> pieces(const std::string& id) {
        std::vector<InlinePiece> out;
        text_pieces(by_id(id), out);
        return out;
    }
};

TEST_F(InlineLayout, BreakTable) {
    struct Case {
        const char* name;
        const char* css;
        // Parsed as HTML, so a row may hold elements such as br and span. It is also the source
        // that fragments are slices of: a collapsed run inside a line still shows all its spaces
        // in the expected text, while spaces at the line's ends are dropped.
        const char* text;
        const char* lines;
    };
    // Traced for the first row: "aaa bbb" is 35 px and " ccc" would make it 55, over 50, so the
    // line ends at the space. For "the hyphen must fit too", "x abc" is 25 px and fits in 26, but
    // the hyphen makes it 30, so the break falls back to the earlier space. In the row after it
    // "abcd" and its hyphen take 25 of 30 px, so the soft hyphen is preferred to filling the line
    // letter by letter.
    const std::vector<Case> cases = {
        {"spaces wrap", "width: 50px", "aaa bbb ccc ddd", "aaa bbb|ccc ddd"},
        {"space runs collapse", "width: 200px", "  aa   bb  ", "aa   bb"},
        {"pre keeps spaces and breaks at line feeds only", "width: 20px; white-space: pre", "aa  bb\ncc", "aa  bb|cc"},
        {"pre-wrap wraps after preserved spaces", "width: 20px; white-space: pre-wrap", "aaa bbb", "aaa |bbb"},
        {"pre-line collapses spaces and keeps line feeds", "width: 200px; white-space: pre-line", "aa   bb\n  cc",
         "aa   bb|cc"},
        {"nowrap never breaks", "width: 20px; white-space: nowrap", "aaa bbb ccc", "aaa bbb ccc"},
        {"nowrap does not break before an inline box", "width: 20px; white-space: nowrap",
         "aaa <span>bbb</span>", "aaa/bbb"},
        {"Japanese breaks between characters", "width: 25px", "日本語の文", "日本|語の|文"},
        {"Korean breaks at spaces only", "width: 40px", "한국어 텍스트", "한국어|텍스트"},
        {"keep-all keeps Japanese whole", "width: 25px; word-break: keep-all", "日本語 日本", "日本語|日本"},
        {"break-all breaks Latin words", "width: 20px; word-break: break-all", "abcdef", "abcd|ef"},
        {"break-all keeps the spaces between words", "width: 30px; word-break: break-all", "ab cd ef", "ab cd|ef"},
        {"a long word overflows", "width: 20px", "abcdefghij", "abcdefghij"},
        {"overflow-wrap splits a long word", "width: 20px; overflow-wrap: anywhere", "abcdefghij", "abcd|efgh|ij"},
        {"break-word splits after the words before it", "width: 20px; overflow-wrap: break-word", "ab abcdefg",
         "ab|abcd|efg"},
        {"at least one character per line", "width: 2px; overflow-wrap: break-word", "abc", "a|b|c"},
        {"zero-width space is a break", "width: 20px", "abc\u200Bdefg", "abc\u200B|defg"},
        {"a soft hyphen is a break", "width: 30px", "abc\u00ADdefg", "abc\u00AD|defg"},
        {"a soft hyphen breaks only when the word does not fit", "width: 40px", "abc\u00ADdefg", "abc\u00ADdefg"},
        {"the hyphen must fit too", "width: 26px", "x abc\u00ADdefg", "x|abc\u00AD|defg"},
        {"a soft hyphen before breaking anywhere", "width: 30px; overflow-wrap: anywhere", "abcd\u00ADefghij",
         "abcd\u00AD|efghij"},
        {"no break at a soft hyphen in nowrap", "width: 20px; white-space: nowrap", "abc\u00ADdefg", "abc\u00ADdefg"},
        {"br breaks the line", "width: 200px", "aa<br>bb", "aa|bb"},
    };
    for (const Case& c : cases) {
        page(std::string("<div id=t>") + c.text + "</div>", std::string("#t { ") + c.css + " }");
        // The expected string is the whole layout: a missing, extra or misplaced break changes it,
        // and the row's name tells which rule failed.
        EXPECT_EQ(inline_lines_of(by_id("t")), c.lines) << c.name;
    }
}

// A soft hyphen has no width; a line that ends at one holds the hyphen
// drawn after the text, and only such a line.
TEST_F(InlineLayout, ALineEndingAtASoftHyphenHoldsTheHyphen) {
    page("<div id=t>abc\u00ADdefg</div>", "#t { width: 30px }");
    std::vector<InlinePiece> p = pieces("t");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].rect.width, 20);  // "abc" and "-"
    EXPECT_EQ(p[1].rect.width, 20);
    page("<div id=t>abc\u00ADdefg</div>", "#t { width: 200px }");
    p = pieces("t");
    ASSERT_EQ(p.size(), 1u);
    // Seven letters at 5 px. The soft hyphen stays in the fragment's text but adds nothing when
    // the line does not end there.
    EXPECT_EQ(p[0].rect.width, 35);
}

TEST_F(InlineLayout, BreakAllMeasuresTheSpacesItKeeps) {
    // Letters break only because of break-all: the spaces after them stay
    // and are measured, so the fragment is as wide as the text it holds. A
    // space after a wide character is still dropped.
    struct Case {
        const char* text;
        float width;
    };
    // The first is five narrow characters, 25 px. The second is 10 + 5 + 10: Hangul does not break
    // between characters without break-all, so its space is kept. The third is 10 + 10, its space
    // dropped, because those characters break under the normal rules too. The default width of 800
    // keeps each row on one line.
    const std::vector<Case> cases = {{"ab cd", 25}, {"\uD55C \uAD6D", 25}, {"\u65E5 \u672C", 20}};
    for (const Case& c : cases) {
        page(std::string("<div id=t>") + c.text + "</div>", "#t { word-break: break-all }");
        std::vector<InlinePiece> p = pieces("t");
        ASSERT_EQ(p.size(), 1u) << c.text;
        EXPECT_EQ(p[0].rect.width, c.width) << c.text;
    }
}

TEST_F(InlineLayout, LineHeightsAndRunHeight) {
    page("<div id=t>aaa bbb ccc ddd</div><div id=u>x<span id=b style=\"font-size: 20px; line-height: 30px\">y</span></div>",
         "#t { width: 50px } #u { width: 300px }");
    // Two lines of 12 px: "aaa bbb" and "ccc ddd" take 35 px each, and a third word would need 55.
    EXPECT_EQ(rect("t").height, 24);
    std::vector<InlinePiece> p = pieces("t");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].rect.y, 12);
    EXPECT_EQ(p[0].rect.height, 12);
    EXPECT_EQ(p[0].fragment->baseline, 9);
    // A taller font raises the line; both texts share the baseline.
    p = pieces("u");
    ASSERT_EQ(p.size(), 2u);
    // The two fragments have different tops and baselines, so only the sum of the two can be
    // compared.
    EXPECT_EQ(p[0].rect.y + p[0].fragment->baseline, p[1].rect.y + p[1].fragment->baseline);
    EXPECT_EQ(p[1].rect.height, 30);
    // The 12 px run fits inside the 30 px one once the baselines meet, so the line grows no
    // further than the taller run.
    EXPECT_EQ(rect("u").height, 30);
    EXPECT_EQ(p[1].rect.x, 5);
}

TEST_F(InlineLayout, TextIndentOnlyAtTheTopOfTheContentBox) {
    // The indent is 10% of the 500 px width, 50 px. The block #mid splits the text into two
    // separate runs of lines, and only the run at the top of #t is indented.
    page("<div id=t>aaa bbb<div id=mid></div>ccc</div>", "#t { width: 500px; text-indent: 10% } #mid { height: 5px }");
    std::vector<InlinePiece> p = pieces("t");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].rect.x, 50);
    EXPECT_EQ(p[1].text, "ccc");
    EXPECT_EQ(p[1].rect.x, 0);
    // The indent uses up room on the first line: 20 + 45 is 65, over 60, so the second word wraps
    // although both words would fit without it. The wrapped line starts at 0.
    page("<div id=t>aaaa bbbb</div>", "#t { width: 60px; text-indent: 20px }");
    EXPECT_EQ(inline_lines_of(by_id("t")), "aaaa|bbbb");
    EXPECT_EQ(pieces("t")[1].rect.x, 0);
}

TEST_F(InlineLayout, LinesBesideAndBelowAFloat) {
    std::string words;
    // A line of n words is 25n - 5 px wide, its last space being dropped. Eight words take 195 of
    // the 200 px beside the float and twelve take 295 of the full 300, and 8 + 8 + 12 uses up all
    // 28.
    for (int i = 0; i < 28; ++i) words += "aaaa ";
    page("<div id=t><div id=f></div>" + words + "</div>", "#t { width: 300px } #f { float: left; width: 100px; height: 20px }");
    std::vector<InlinePiece> p = pieces("t");
    ASSERT_EQ(p.size(), 3u);
    // Eight words fit the 200 px beside the float; the lines overlapping it
    // start at 100, the first one below it gets the full width.
    const float xs[] = {100, 100, 0};
    const float widths[] = {195, 195, 295};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p[i].rect.x, xs[i]) << i;
        EXPECT_EQ(p[i].rect.width, widths[i]) << i;
        // The second line starts at 12, above the float's bottom at 20, so it is still shortened.
        // The third starts at 24 and is clear of it.
        EXPECT_EQ(p[i].rect.y, 12 * i) << i;
    }
    EXPECT_EQ(rect("f").x, 0);
    EXPECT_EQ(rect("t").height, 36);
}

TEST_F(InlineLayout, StartEdgeMovesWithItsWordToTheNextLine) {
    // The text alone would need 20 + 5 + 15 = 40 px and fit in 45. The span's margin, border and
    // padding add 10, so the word wraps, and its start edge must go with it instead of staying
    // behind on the first line.
    page("<div id=t>aaaa <span id=s>bbb</span></div>",
         "#t { width: 45px } #s { margin-left: 3px; border-left: 2px solid; padding-left: 5px }");
    EXPECT_EQ(inline_lines_of(by_id("t")), "aaaa|bbb");
    std::vector<UiRect> f = box_fragments(by_id("s"));
    ASSERT_EQ(f.size(), 1u);
    // The fragment is the border box: it starts after the 3 px margin and is 2 + 5 + 15 = 22 px
    // wide. The text inside begins at 3 + 2 + 5 = 10.
    EXPECT_EQ(f[0].x, 3);
    EXPECT_EQ(f[0].y, 12);
    EXPECT_EQ(f[0].width, 22);
    EXPECT_EQ(pieces("t")[1].rect.x, 10);
}

TEST_F(InlineLayout, SpanAcrossTwoLinesGetsTwoFragments) {
    // On the first line the span begins after "aaaa", a space and the 4 px margin, at 29. Border,
    // padding and "bb" make 2 + 3 + 10 = 15 and end it at 44, and " cc" no longer fits in 50.
    page("<div id=t>aaaa <span id=s>bb cc</span></div>",
         "#t { width: 50px } #s { border: 2px solid; padding: 0 3px; margin: 0 4px }");
    EXPECT_EQ(inline_lines_of(by_id("t")), "aaaa/bb|cc");
    std::vector<UiRect> f = box_fragments(by_id("s"));
    ASSERT_EQ(f.size(), 2u);
    // Left border edge on the first line; right border edge on the second.
    EXPECT_EQ(describe(f[0]), describe(UiRect{29, 0, 15, 12}));
    EXPECT_EQ(describe(f[1]), describe(UiRect{0, 12, 15, 12}));
    // The element's own rect is the union of its fragments. It therefore starts at 0, although the
    // first fragment starts at 29, and covers "aaaa", which is not in the span.
    EXPECT_EQ(describe(rect("s")), describe(UiRect{0, 0, 44, 24}));
}

TEST_F(InlineLayout, TextOverThreeLinesLiesInsideItsBox) {
    page("<div id=t>aaa bbb ccc</div>", "#t { width: 20px; padding: 7px }");
    const UiNode* text = by_id("t")->first_child;
    ASSERT_EQ(text->box->fragment_count, 3u);
    // The text's box starts inside the padding. The fragments' positions below are relative to
    // that box, so the padding must not be counted in them again.
    EXPECT_EQ(text->box->x, 7);
    EXPECT_EQ(text->box->y, 7);
    // The box is as wide as the widest line, 15 px, not as the 20 px available.
    EXPECT_EQ(text->box->width, 15);
    EXPECT_EQ(text->box->height, 36);
    for (uint32_t i = 0; i < 3; ++i) {
        const TextFragment& f = text->box->fragments[i];
        EXPECT_EQ(f.x, 0);
        EXPECT_EQ(f.y, 12.0f * i);
    }
    // The baseline of a text over several lines is that of its first line.
    EXPECT_EQ(text->box->baseline, 9);
}

TEST_F(InlineLayout, Alignment) {
    struct Case {
        const char* css;
        float x;
    };
    // Twenty letters take 100 of the 300 px, which leaves 200: half of it goes before centred
    // text, all of it before right-aligned text. The text runs left to right, so start and end
    // mean left and right.
    const std::vector<Case> cases = {
        {"text-align: center", 100}, {"text-align: right", 200}, {"text-align: end", 200},
        {"text-align: start", 0},    {"text-align: left", 0},
    };
    for (const Case& c : cases) {
        page("<div id=t>aaaaaaaaaaaaaaaaaaaa</div>", std::string("#t { width: 300px; ") + c.css + " }");
        EXPECT_EQ(pieces("t")[0].rect.x, c.x) << c.css;
    }
}

TEST_F(InlineLayout, TrailingAndSoftWrapSpacesLeaveTheContentWidth) {
    // The line hangs its trailing space: right alignment puts the last
    // letter at the edge.
    page("<div id=t>aa bb </div>", "#t { width: 100px; text-align: right }");
    // "aa bb" is 25 px wide, so it starts at 100 - 25 = 75. Counting the trailing space would give
    // 70.
    EXPECT_EQ(pieces("t")[0].rect.x, 75);
    EXPECT_EQ(pieces("t")[0].text, "aa bb");
    // Preserved spaces at a soft wrap overflow without widening the line; at
    // a forced break they count.
    page("<div id=t>aaaa      bbbb</div>", "#t { width: 25px; white-space: pre-wrap }");
    EXPECT_EQ(by_id("t")->box->content_width, 25);
    page("<div id=t>aaaa      \nbbbb</div>", "#t { width: 25px; white-space: pre-wrap }");
    // Four letters and six spaces, 50 px: the line feed ends the line, so its spaces are part of
    // its width, whereas the same spaces before a soft wrap left the content at 25.
    EXPECT_EQ(by_id("t")->box->content_width, 50);
}

TEST_F(InlineLayout, InlineBlockBaselineOnTheLineBaseline) {
    page("<div id=t>aa<span id=ib>x</span></div>",
         "#ib { display: inline-block; width: 20px; margin-top: 10px; padding-top: 11px }");
    const LayoutBox* ib = by_id("ib")->box;
    // Measured from the border box's top: 11 px of padding and the 9 px baseline of the line
    // inside. The margin is not part of it.
    EXPECT_EQ(ib->baseline, 20);
    std::vector<InlinePiece> p = pieces("t");
    ASSERT_GE(p.size(), 1u);
    EXPECT_EQ(rect("ib").y, 10);
    EXPECT_EQ(rect("ib").x, 10);
    EXPECT_EQ(p[0].rect.y + p[0].fragment->baseline, rect("ib").y + ib->baseline);
    // The margin's 10 px, the padding's 11 and the 12 px line inside. The shared baseline lies at
    // 30, so the text "aa" spans 21 to 33 and adds no height.
    EXPECT_EQ(rect("t").height, 33);
}

TEST_F(InlineLayout, TextOverflowEllipsisTruncatesAndEmptiesTheRest) {
    page("<div id=t>aaaa bbbb <span id=s>cc</span></div>",
         "#t { width: 30px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis }");
    const UiNode* text = by_id("t")->first_child;
    ASSERT_EQ(text->box->fragment_count, 1u);
    const TextFragment& f = text->box->fragments[0];
    EXPECT_EQ(f.length, 4u);
    // "aaaa" and the ellipsis. The length counts the source text only, while the width includes
    // the ellipsis. The space after the word is not kept, though with it the line would be exactly
    // 30 px.
    EXPECT_EQ(f.width, 25);
    EXPECT_EQ(f.ellipsis, 1);
    // The span's text begins past the cut, so it must have no fragment left to paint.
    EXPECT_EQ(by_id("s")->first_child->box->fragment_count, 0u);
}

TEST_F(InlineLayout, LineClampHidesTheRestAndEndsInAnEllipsis) {
    const std::string html =
        "<div id=t><span id=a>aaa</span> <span id=b>bbb</span> <span id=c>ccc</span> <span id=d>ddd</span> "
        "<span id=e>eee</span></div>";
    load_page(html, std::string(INLINE_BASE_CSS) + "#t { line-clamp: 2 }");
    // First wide, so every text has fragments; then narrow enough for five
    // lines, of which two show.
    layout(800, 600);
    EXPECT_EQ(by_id("e")->first_child->box->fragment_count, 1u);
    layout(20, 600);
    EXPECT_EQ(rect("t").height, 24);
    // The wide pass gave these elements fragments. Both the spans' boxes and the text boxes within
    // them must lose theirs, or the old ones would remain below the clamp.
    for (const char* id : {"c", "d", "e"}) {
        EXPECT_EQ(by_id(id)->first_child->box->fragment_count, 0u) << id;
        EXPECT_EQ(by_id(id)->box->fragment_count, 0u) << id;
    }
    const UiNode* last = by_id("b")->first_child;
    ASSERT_EQ(last->box->fragment_count, 1u);
    EXPECT_EQ(last->box->fragments[0].ellipsis, 1);
    // "bbb" and the ellipsis come to 15 + 5, exactly the width, so no letter is given up.
    EXPECT_EQ(last->box->fragments[0].width, 20);
    EXPECT_EQ(last->box->fragments[0].length, 3u);
    EXPECT_EQ(by_id("a")->first_child->box->fragments[0].ellipsis, 0);

    // No room for the ellipsis: the text is cut to make it.
    page("<div id=t>aaaa bbbb cccc</div>", "#t { width: 20px; line-clamp: 2 }");
    const TextFragment& f = by_id("t")->first_child->box->fragments[1];
    EXPECT_EQ(by_id("t")->first_child->box->fragment_count, 2u);
    EXPECT_EQ(f.ellipsis, 1);
    // "bbbb" fills the 20 px by itself and would reach 25 with the ellipsis. One letter goes, and
    // 15 + 5 fits again.
    EXPECT_EQ(f.length, 3u);
    EXPECT_EQ(f.width, 20);
}

TEST_F(InlineLayout, RunsPastTheItemLimitContinue) {
    std::string words;
    for (int i = 0; i < 3000; ++i) words += "a ";
    page("<div id=t>" + words + "</div>", "");
    const LayoutBox* box = by_id("t")->first_child->box;
    ASSERT_GT(box->fragment_count, 0u);
    // The text is 6000 characters long and its last space is dropped, so a complete layout ends at
    // 5999. Eighty words take 795 of the 800 px, and 3000 / 80 rounds up to 38 lines.
    const TextFragment& last = box->fragments[box->fragment_count - 1];
    // All 3000 words, 80 a line, past the 2048 items a part of a run holds.
    EXPECT_EQ(last.offset + last.length, 5999u);
    EXPECT_EQ(box->fragment_count, 38u);
    EXPECT_EQ(rect("t").height, 38 * 12);
}

TEST_F(InlineLayout, LineAndChildLimits) {
    std::string breaks;
    for (int i = 0; i < 600; ++i) breaks += "a\n";
    page("<div id=t>" + breaks + "</div>", "#t { white-space: pre }");
    // Lines past the 512 of a part go on in the next.
    EXPECT_EQ(rect("t").height, 600 * 12);
    // The block takes its baseline from the first line, so continuing in another part must not
    // replace it.
    EXPECT_EQ(by_id("t")->box->baseline, 9);

    std::string children;
    for (int i = 0; i < 300; ++i) children += "<b>a</b>";
    // An inline box keeps all its children.
    page("<div id=t><span id=s>" + children + "</span></div>", "");
    // The letters have no space between them, and the edge of an inline box is no place to break,
    // so all 300 stay on one line of 1500 px and overflow the 800.
    EXPECT_EQ(rect("s").width, 300 * 5);
    const LayoutBox* last = by_id("s")->last_child->first_child->box;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->fragment_count, 1u);
}

TEST_F(InlineLayout, SuperscriptAndVerticalAlign) {
    page("<div id=t>a<span id=s>b</span><span id=m>c</span></div>",
         "#s { vertical-align: super } #m { display: inline-block; width: 10px; height: 20px; vertical-align: middle }");
    std::vector<InlinePiece> p = pieces("t");
    // The text inside the inline-block is among the pieces too, hence three.
    ASSERT_EQ(p.size(), 3u);
    // super raises the baseline by 0.34 em; middle centres the box 0.25 em
    // above the baseline.
    const float baseline = p[0].rect.y + p[0].fragment->baseline;
    // At 10 px, 0.34 em is 3.4, which a float cannot hold exactly, so the comparison has a
    // tolerance. For the 20 px box below, the middle is 2.5 px above the baseline and the top
    // another 10 px higher.
    EXPECT_NEAR(p[1].rect.y + p[1].fragment->baseline, baseline - 3.4f, 0.01);
    EXPECT_NEAR(rect("m").y, baseline - 2.5f - 10, 0.01);
}

TEST_F(InlineLayout, TextTransform) {
    struct Case {
        const char* value;
        const char* text;
        const char* shown;
    };
    // The signs × and ÷ lie among the accented letters and are as far apart in code as a letter's
    // two cases, so shifting the whole range would turn one into the other. The letter ß has no
    // single-letter capital here and stays. Capitalize also starts a new word after a hyphen.
    const std::vector<Case> cases = {
        {"uppercase", "\u00e9t\u00e9 stra\u00dfe \u00f7", "\u00c9T\u00c9 STRA\u00dfE \u00f7"},
        {"lowercase", "\u00c9T\u00c9 \u00d7 ABC", "\u00e9t\u00e9 \u00d7 abc"},
        {"capitalize", "jean-luc \u00e9mile dupont", "Jean-Luc \u00c9mile Dupont"},
        {"none", "abc", "abc"},
    };
    for (const Case& c : cases) {
        page(std::string("<div id=t>") + c.text + "</div>", std::string("#t { text-transform: ") + c.value + " }");
        UiNode* text = by_id("t")->first_child;
        uint32_t length;
        const char* shown = node_display_text(text, &length);
        EXPECT_EQ(std::string(shown, length), c.shown) << c.value;
        // Case is changed without changing the length in bytes, also for the two-byte accented
        // letters.
        EXPECT_EQ(length, text->text_length) << c.value;
    }
    // Back to none frees the copy and the node's own text shows again.
    page("<div id=t>abc</div>", "#t { text-transform: uppercase }");
    UiNode* text = by_id("t")->first_child;
    ASSERT_NE(text->box->transformed_text, nullptr);
    apply_text_transform(nullptr, text, KW_NONE);
    EXPECT_EQ(text->box->transformed_text, nullptr);
    uint32_t length;
    const char* own = node_display_text(text, &length);
    EXPECT_EQ(std::string(own, length), "abc");
    // Out of memory: no transform.
    alloc_fail_at(1);
    apply_text_transform(nullptr, text, KW_UPPERCASE);
    alloc_fail_at(0);
    EXPECT_EQ(text->box->transformed_text, nullptr);
}

TEST_F(InlineLayout, BreakCharactersAndCollapsibleText) {
    struct Case {
        uint32_t cp;
        uint8_t word_break;
        bool breaks;
    };
    // A zero-width space breaks even under keep-all, and a plain space is no break character even
    // under break-all. Hangul, whole syllables and single jamo alike, does not break under normal,
    // unlike the other wide characters listed.
    const std::vector<Case> cases = {
        {0x200B, KW_KEEP_ALL, true}, {0x65E5, KW_NORMAL, true},   {0xD55C, KW_NORMAL, false},
        {0x65E5, KW_KEEP_ALL, false}, {'a', KW_BREAK_ALL, true},   {' ', KW_BREAK_ALL, false},
        {'a', KW_NORMAL, false},      {0xFF01, KW_NORMAL, true},   {0x1100, KW_NORMAL, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_break_char(c.cp, c.word_break), c.breaks) << std::hex << c.cp;
    page("<div id=t> \n\t</div><div id=u> a </div>", "");
    EXPECT_TRUE(text_is_collapsible_space(by_id("t")->first_child));
    EXPECT_FALSE(text_is_collapsible_space(by_id("u")->first_child));
    // Text of nothing but collapsible space makes no line, so the block has no height.
    EXPECT_EQ(rect("t").height, 0);
}

TEST_F(InlineLayout, MissingScratchBufferGivesHeightZeroThenRecovers) {
    page("<div id=t>aaa bbb</div>", "");
    UiNode* t = by_id("t");
    // Built by hand so that inline_layout can be called directly at a chosen scratch depth. The
    // fields not set below start out zero.
    LayoutContext context{};
    context.document = doc;
    context.measurer = fallback_text_measurer();
    context.arena = &doc->layout_arena;
    context.scratch_depth = LAYOUT_MAX_SCRATCH_DEPTH;  // no buffer at this depth
    UiNode* nodes[] = {t->first_child};
    EXPECT_EQ(inline_layout(&context, t, nodes, 1, 0, 0, 800, -1), 0);
    // The refused call must leave the depth as it found it, or the caller's count of buffers in
    // use would drift.
    EXPECT_EQ(context.scratch_depth, LAYOUT_MAX_SCRATCH_DEPTH);
    // The nesting limit is no failure to recover from: nothing is shown, and
    // nothing asks for another pass.
    EXPECT_EQ(t->first_child->box->fragment_count, 0u);
    EXPECT_EQ(context.box_failed, 0);

    const std::string html = "<div id=t>aaa <span id=s>bbb</span> ccc</div><div id=after>x</div>";
    const std::string css = std::string(INLINE_BASE_CSS) + "#t { width: 20px }";
    load_page(html, css);
    // Counts the allocations of one undisturbed layout, so that the loop can fail each of them in
    // turn. The page is loaded before counting starts, both here and in the loop, which keeps the
    // k-th allocation one made by layout().
    uint64_t before = alloc_call_count();
    layout();
    const uint64_t calls = alloc_call_count() - before;
    for (uint64_t k = 1; k <= calls; ++k) {
        load_page(html, css);
        alloc_fail_at(k);
        layout();
        alloc_fail_at(0);
        // The flag must be cleared on the failing path as well as on the normal one.
        EXPECT_EQ(doc->layout_in_progress, 0) << k;
        // Nothing on the page has changed since the failed pass, so this one repairs the result
        // only if the failure left the unfinished work marked to be done again.
        layout();
        EXPECT_EQ(rect("t").height, 36) << k;
        // The block after #t is checked too: a height left over from the failed pass would put it
        // elsewhere than below the three lines.
        EXPECT_EQ(rect("after").y, 36) << k;
        EXPECT_EQ(inline_lines_of(by_id("t")), "aaa|bbb|ccc") << k;
    }
}

}  // namespace
}  // namespace varnikui::test
