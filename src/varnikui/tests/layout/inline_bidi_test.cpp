// Mixed-direction text with the fallback measurer: at font-size 10px every
// Latin, Hebrew and Arabic letter, digit and space is 5 px wide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "dom/node.hpp"
#include "layout/inline_bidi.hpp"
#include "support/layout_fixture.hpp"
#include "text/measurer.hpp"

namespace varnikui::test {
namespace {

// Checks how mixed-direction text is cut into runs and where each run lands. One fixture calls
// text_runs directly on a hand-made context and box, which gives control over the fragment buffer
// and over allocation failures. The other loads whole pages and covers paragraphs, spans, floats,
// alignment and ellipses. Both reduce fragments to the same small record and share one comparison,
// but the order differs: direct calls list a line from left to right, whereas page results follow
// the document.
constexpr const char* INLINE_BIDI_BASE_CSS = "body { margin: 0; font-size: 10px; line-height: 12px } div { display: block } ";

// One fragment as the tests compare it: its text, view x and width, and
// whether it runs right to left.
struct Piece {
    std::string text;
    float x;
    float width;
    bool rtl;
};

// Added to failure messages so that a wrong split or position shows the whole list of runs at
// once.
std::string describe_pieces(const std::vector<Piece>& runs) {
    std::string out;
    for (const Piece& r : runs)
        out += "[" + r.text + " x=" + std::to_string(r.x) + " w=" + std::to_string(r.width) +
               (r.rtl ? " rtl" : "") + "]";
    return out;
}

void expect_runs(const std::vector<Piece>& got, const std::vector<Piece>& want, const std::string& name) {
    // A different number of runs ends this helper before the loop indexes both lists. The calling
    // test goes on with its next case.
    ASSERT_EQ(got.size(), want.size()) << name << ": " << describe_pieces(got);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << name << " #" << i;
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << name << " #" << i << " " << describe_pieces(got);
        EXPECT_FLOAT_EQ(got[i].width, want[i].width) << name << " #" << i << " " << describe_pieces(got);
        EXPECT_EQ(got[i].rtl, want[i].rtl) << name << " #" << i;
    }
}

struct TextRuns : LayoutTest {
    void SetUp() override {
        LayoutTest::SetUp();
        // No page is loaded for this fixture, so the context is filled by hand with the document
        // and the measurer; its other members stay zero from their initializer.
        context.document = doc;
        context.measurer = fallback_text_measurer();
        font.size = 10;
        font.weight = 400;
    }
    void TearDown() override {
        // The box is a plain member outside the document's tree, so the test has to release the
        // two buffers that its calls attach to it.
        ui_free(box.fragments);
        ui_free(box.text_buffer);
        LayoutTest::TearDown();
    }
    // Lays the whole text out from x 100 into fresh fragments.
    float lay_out(const std::string& text, bool rtl, float known_width = -1) {
        // Lengths and offsets are bytes of UTF-8, not characters: a Hebrew letter takes two, so
        // "שלום 123" is 4 * 2 + 1 + 3 = 12 long.
        EXPECT_TRUE(box_set_text(&box, text.data(), static_cast<uint32_t>(text.size())));
        // Resetting the count makes text_runs write from the first fragment again, while the
        // buffer from an earlier call is kept and can be reused.
        count = 0;
        // A negative known width makes text_runs measure the text itself. The last four arguments
        // are the left x, the y, the line height and the baseline, which the visual order test
        // reads back from the fragments.
        return text_runs(&context, &box, &count, &font, 0, static_cast<uint32_t>(text.size()), rtl, known_width,
                         100, 3, 12, 9);
    }
    std::vector<Piece> runs() const {
        std::vector<Piece> out;
        // Reads up to the test's own count, the one passed to text_runs, so a test can lower it to
        // drop fragments from the end.
        for (uint32_t i = 0; i < count; ++i) {
            const TextFragment& f = box.fragments[i];
            out.push_back({std::string(box.text + f.offset, f.length), f.x, f.width, f.rtl != 0});
        }
        return out;
    }
    LayoutContext context{};
    FontDesc font{};
    LayoutBox box{};
    uint32_t count = 0;
};

TEST_F(TextRuns, RunsInVisualOrder) {
    struct Case {
        const char* name;
        std::string text;
        bool rtl;
        std::vector<Piece> want;
    };
    // In the first case the digits follow Hebrew and so stand to its left: "123" takes 100 to 115
    // and the Hebrew word with its space starts at 115. Trailing spaces fall back to the paragraph
    // direction, which puts them at the left end of an rtl line, ahead of "abc". An empty range
    // still produces one fragment of zero width that carries the paragraph direction.
    const std::vector<Case> cases = {
        {"Hebrew then digits in an ltr field", "שלום 123", false,
         {{"123", 100, 15, false}, {"שלום ", 115, 25, true}}},
        {"Latin in an ltr field", "hello", false, {{"hello", 100, 25, false}}},
        {"Latin in an rtl field stays one run", "abc def", true, {{"abc def", 100, 35, false}}},
        {"Latin then Hebrew in an rtl field", "abc שלום", true,
         {{" שלום", 100, 25, true}, {"abc", 125, 15, false}}},
        {"Arabic word after Latin in an ltr field", "abc مرحبا", false,
         {{"abc ", 100, 20, false}, {"مرحبا", 120, 25, true}}},
        {"trailing spaces of an rtl line sit at its left", "abc  ", true,
         {{"  ", 100, 10, true}, {"abc", 110, 15, false}}},
        {"an empty range", "", true, {{"", 100, 0, true}}},
    };
    for (const Case& c : cases) {
        const float total = lay_out(c.text, c.rtl);
        float sum = 0;
        // The returned advance must equal the widths of all the runs together, so the expected
        // total is derived from the table instead of being stated twice.
        for (const Piece& r : c.want) sum += r.width;
        EXPECT_FLOAT_EQ(total, sum) << c.name;
        expect_runs(runs(), c.want, c.name);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(box.fragments[i].y, 3) << c.name;
            EXPECT_EQ(box.fragments[i].height, 12) << c.name;
            EXPECT_EQ(box.fragments[i].baseline, 9) << c.name;
        }
    }
}

TEST_F(TextRuns, PlainLatinSkipsTheAlgorithmAndAppends) {
    lay_out("שלום 123", false);  // leaves room for two fragments
    ASSERT_EQ(count, 2u);
    // Digits alone need no levels: nothing is allocated, and a known width
    // is taken as it is. The new fragment goes after the first one.
    count = 1;
    // Taken after the first layout call, so that only allocations made by the next text_runs call
    // would change it.
    const uint64_t calls = alloc_call_count();
    // The range runs from byte 9 to byte 12, the digits after four two-byte letters and a space.
    // Measuring would give 15, so getting 42 back proves the supplied width was used.
    EXPECT_FLOAT_EQ(text_runs(&context, &box, &count, &font, 9, 12, false, 42, 0, 0, 12, 9), 42);
    EXPECT_EQ(alloc_call_count(), calls);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(box.fragment_count, 2u);
    EXPECT_EQ(box.fragments[1].offset, 9u);
    EXPECT_EQ(box.fragments[1].length, 3u);
    EXPECT_EQ(box.fragments[1].width, 42);
    EXPECT_EQ(box.fragments[0].offset, 9u);  // the earlier fragment stays
}

TEST_F(TextRuns, OutOfMemoryGivesOneRunInTheParagraphDirection) {
    for (bool rtl : {false, true}) {
        lay_out("x", false);  // room for one fragment, so the next allocation is the algorithm's
        // The text is set before the failure is armed; otherwise the failing allocation could be
        // the one for the text buffer.
        ASSERT_TRUE(box_set_text(&box, "שלום 123", 12));
        count = 0;
        alloc_fail_at(1);
        // Cleared on each pass, or the flag left by the ltr round would make the rtl round's check
        // succeed by itself.
        context.box_failed = 0;
        // Eight characters at 5 px make 40: the fallback still measures the full text and loses
        // only the split into runs.
        EXPECT_FLOAT_EQ(text_runs(&context, &box, &count, &font, 0, 12, rtl, -1, 0, 0, 12, 9), 40);
        alloc_fail_at(0);
        EXPECT_EQ(context.box_failed, 1);  // the next frame tries again
        expect_runs(runs(), {{"שלום 123", 0, 40, rtl}}, rtl ? "rtl" : "ltr");
    }
    // Without room for the fragments nothing is emitted.
    ui_free(box.fragments);
    // Pointer and capacity are cleared together with the free, so that text_runs asks for a new
    // buffer and neither it nor TearDown touches the old one.
    box.fragments = nullptr;
    box.fragment_capacity = 0;
    count = 0;
    alloc_fail_at(1);
    // The range holds digits alone and needs no levels, so the allocation that fails is the one
    // for the fragment buffer.
    EXPECT_EQ(text_runs(&context, &box, &count, &font, 9, 12, false, -1, 0, 0, 12, 9), 0);
    EXPECT_EQ(count, 0u);
}

struct InlineBidi : LayoutTest {
    void page(const std::string& html, const std::string& css) {
        load_page(html, std::string(INLINE_BIDI_BASE_CSS) + css);
        layout(800, 600);
    }
    // Text fragments of the element's descendants, in document order.
    std::vector<Piece> text_runs_of(const std::string& id) {
        std::vector<TextPiece> pieces;
        text_pieces(by_id(id), pieces);
        std::vector<Piece> out;
        for (const TextPiece& p : pieces) out.push_back({p.text, p.rect.x, p.rect.width, p.fragment->rtl != 0});
        return out;
    }
};

TEST_F(InlineBidi, LevelsOrderAndAlignment) {
    struct Case {
        const char* name;
        const char* css;
        std::string html;
        std::vector<Piece> want;
    };
    // In rtl, positions count back from the right edge: a 35 px run in 200 px starts at 165, and a
    // 10 px indent moves "abc" from 85 to 75. An overlong line goes negative, 20 - 45 = -25.
    // Isolation decides where " 123" goes: after an isolated span it stays at 35, to the right of
    // the Hebrew, while without isolation the digits move to 20 and the Hebrew is pushed to 40.
    const std::vector<Case> cases = {
        {"an rtl paragraph of Latin is one ltr run at the right", "#t { direction: rtl; width: 200px }",
         "<div id=t>abc def</div>", {{"abc def", 165, 35, false}}},
        {"a Hebrew sentence holding a Latin word and a number", "#t { direction: rtl; width: 200px }",
         "<div id=t>שלום abc 123 עולם</div>",
         {{"שלום ", 175, 25, true}, {"abc 123", 140, 35, false}, {" עולם", 115, 25, true}}},
        {"Hebrew in an ltr paragraph is reversed in place", "#t { width: 200px }", "<div id=t>ab אבג דה cd</div>",
         {{"ab ", 0, 15, false}, {"אבג דה", 15, 30, true}, {" cd", 45, 15, false}}},
        {"an rtl isolate span is one island", "#t { width: 200px } #s { unicode-bidi: isolate; direction: rtl }",
         "<div id=t>abc <span id=s>אבג</span> 123</div>",
         {{"abc", 0, 15, false}, {"אבג", 20, 15, true}, {" 123", 35, 20, false}}},
        {"a plaintext span takes the direction of its first letter",
         "#t { width: 200px } #s { unicode-bidi: plaintext }", "<div id=t>abc <span id=s>אבג 12</span> def</div>",
         {{"abc", 0, 15, false}, {"אבג ", 30, 20, true}, {"12", 20, 10, false}, {" def", 50, 20, false}}},
        {"without isolation the number joins the Hebrew", "#t { width: 200px }",
         "<div id=t>abc <span>אבג</span> 123</div>",
         {{"abc", 0, 15, false}, {"אבג", 40, 15, true}, {" ", 35, 5, true}, {"123", 20, 15, false}}},
        {"a Latin phrase across a span boundary keeps its order in rtl", "#t { direction: rtl; width: 200px }",
         "<div id=t>שלום <span>abc</span> def</div>",
         {{"שלום", 180, 20, true}, {"abc", 140, 15, false}, {" def", 155, 20, false}}},
        {"start is right in rtl", "#t { direction: rtl; width: 100px; text-align: start }", "<div id=t>abc</div>",
         {{"abc", 85, 15, false}}},
        {"end is left in rtl", "#t { direction: rtl; width: 100px; text-align: end }", "<div id=t>abc</div>",
         {{"abc", 0, 15, false}}},
        {"left and right stay", "#t { direction: rtl; width: 100px; text-align: left } #u { text-align: right }",
         "<div id=t>abc<div id=u>def</div></div>", {{"abc", 0, 15, false}, {"def", 85, 15, false}}},
        {"center is the middle", "#t { direction: rtl; width: 100px; text-align: center }", "<div id=t>abcd</div>",
         {{"abcd", 40, 20, false}}},
        {"a wide rtl line hangs out on the left", "#t { direction: rtl; width: 20px; white-space: nowrap }",
         "<div id=t>abcd efgh</div>", {{"abcd efgh", -25, 45, false}}},
        {"the indent of an rtl first line is at the right",
         "#t { direction: rtl; width: 100px; text-indent: 10px }", "<div id=t>abc<br>def</div>",
         {{"abc", 75, 15, false}, {"def", 85, 15, false}}},
        {"an rtl line beside a right float", "#t { direction: rtl; width: 200px } #f { float: right; width: 50px; height: 30px }",
         "<div id=t><div id=f></div>אבג</div>", {{"אבג", 135, 15, true}}},
        {"plaintext takes each paragraph's direction", "#t { unicode-bidi: plaintext; width: 100px }",
         "<div id=t>abc<br>אבג</div>", {{"abc", 0, 15, false}, {"אבג", 85, 15, true}}},
    };
    for (const Case& c : cases) {
        page(c.html, c.css);
        expect_runs(text_runs_of("t"), c.want, c.name);
    }
}

TEST_F(InlineBidi, SplitsStopAtTheItemLimit) {
    // Words of Latin and Hebrew change level inside; with the room they are
    // split into runs, without it every item stays whole at the level of its
    // first letter.
    struct Case {
        int words;
        size_t fragments;
    };
    // Both texts contain exactly 20 mixed words, so only the total number of words differs. With
    // 100 words there are 20 Hebrew runs and 21 Latin ones around them, 41 in all.
    for (const Case c : {Case{100, 41}, Case{1020, 1}}) {
        std::string text;
        for (int i = 0; i < c.words; ++i) {
            if (i) text += ' ';
            // The divisor is 5 for 100 words and 51 for 1020, so the mixed words are spread evenly
            // and the first word is one of them.
            text += i % (c.words / 20) == 0 ? "aא" : "b";
        }
        // The width keeps even the longer text on one line, so line breaks cannot add to the
        // fragment count.
        page("<div id=t>" + text + "</div>", "#t { width: 100000px }");
        EXPECT_EQ(text_runs_of("t").size(), c.fragments) << c.words;
    }
}

TEST_F(InlineBidi, RightToLeftBoxesSwapTheirEdges) {
    // The start edge of a span in an rtl paragraph is its right-hand one:
    // the first line's fragment ends in the 5 px right border, the second
    // begins with the 1 px left border. In ltr nothing is swapped.
    struct Case {
        const char* name;
        const char* direction;
        const char* text;
        std::vector<std::pair<float, float>> fragments;  // x, width
    };
    // In rtl "אבג " takes the right-hand 20 px, then come the 5 px border and a 15 px word, so the
    // first fragment covers 10 to 30. The second word does not fit and opens the next line at the
    // right: 15 px of text and the 1 px border cover 34 to 50. In ltr the first fragment has the 1
    // px border instead, giving 16 px, and the second the 5 px one.
    const std::vector<Case> cases = {
        {"rtl", "rtl", "אבג <span id=s>דהו זחט</span>", {{10, 20}, {34, 16}}},
        {"ltr", "ltr", "abc <span id=s>def ghi</span>", {{20, 16}, {0, 20}}},
    };
    for (const Case& c : cases) {
        page(std::string("<div id=t>") + c.text + "</div>",
             std::string("#t { width: 50px; direction: ") + c.direction +
                 " } #s { border-left: 1px solid; border-right: 5px solid }");
        const std::vector<UiRect> got = box_fragments(by_id("s"));
        ASSERT_EQ(got.size(), c.fragments.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].x, c.fragments[i].first) << c.name << " #" << i;
            EXPECT_FLOAT_EQ(got[i].width, c.fragments[i].second) << c.name << " #" << i;
        }
    }
    // The rtl case's text, right of and left of the span's edges.
    page(std::string("<div id=t>") + cases[0].text + "</div>",
         "#t { width: 50px; direction: rtl } #s { border-left: 1px solid; border-right: 5px solid }");
    expect_runs(text_runs_of("t"), {{"אבג", 35, 15, true}, {"דהו", 10, 15, true}, {"זחט", 35, 15, true}},
                "text");
}

TEST_F(InlineBidi, EllipsisSitsAtTheLeftOfAnRtlLine) {
    // The text hangs out on the left, so that is where it is cut; an
    // ellipsis that fits goes before the text.
    struct Case {
        const char* name;
        const char* css;
        const char* text;
        float x, width;
        uint32_t length;
    };
    // The expected width includes the 5 px mark, and the length is in bytes. Eight letters need 40
    // px; 30 px leave 25 for text, so five letters or 10 bytes remain. At 15 px the first line's
    // two letters and the mark just fit, so 4 bytes stay. At 10 px one letter has to go and 2
    // bytes are left.
    const std::vector<Case> cases = {
        {"overflowing text is cut at the left",
         "width: 30px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis", "אבגדהוזח", 0, 30, 10},
        {"a clamped line with room gets the ellipsis before it", "width: 15px; line-clamp: 1", "אב גד", 0, 15, 4},
        {"a clamped line without room is cut to make it", "width: 10px; line-clamp: 1", "אב גד", 0, 10, 2},
    };
    for (const Case& c : cases) {
        page(std::string("<div id=t>") + c.text + "</div>", std::string("#t { direction: rtl; ") + c.css + " }");
        const UiNode* text = by_id("t")->first_child;
        ASSERT_GE(text->box->fragment_count, 1u) << c.name;
        const TextFragment& f = text->box->fragments[0];
        UiRect r;
        node_absolute_rect(&r, text);
        // The fragment's x counts from the text node's box, so the node's absolute position is
        // added to get the place on the page.
        EXPECT_FLOAT_EQ(r.x + f.x, c.x) << c.name;
        EXPECT_FLOAT_EQ(f.width, c.width) << c.name;
        EXPECT_EQ(f.length, c.length) << c.name;
        // 2 is the value for a mark at the left of the text, here expected for all three ways of
        // cutting.
        EXPECT_EQ(f.ellipsis, 2) << c.name;
    }
}

TEST_F(InlineBidi, AllocationFailureIsMendedByTheNextLayout) {
    const std::string html =
        "<div id=t>שלום <b>abc</b> 123 <span class=i>אבג דה</span> עולם<br>مرحبا abc</div>";
    const std::string css = std::string(INLINE_BIDI_BASE_CSS) + "#t { direction: rtl; width: 120px } .i { unicode-bidi: isolate }";
    load_page(html, css);
    // Counting starts after load_page, so the difference covers layout alone and matches the
    // window in which failures are injected below.
    const uint64_t before = alloc_call_count();
    layout();
    const uint64_t calls = alloc_call_count() - before;
    const std::vector<Piece> clean = text_runs_of("t");
    // Guards the comparison: a clean result with hardly any pieces would make the loop prove
    // little.
    ASSERT_GT(clean.size(), 5u);
    for (uint64_t k = 1; k <= calls; ++k) {
        load_page(html, css);
        // Armed after the page is loaded, so k picks the k-th allocation made by layout. Stepping
        // k from 1 to the measured number puts the failure at each allocation of a clean pass in
        // turn.
        alloc_fail_at(k);
        layout();
        alloc_fail_at(0);
        // What the failed pass produced is not examined; the requirement is that a second pass
        // over the same page, with failures off, ends up with the same pieces as the clean run.
        // This needs layout to notice that the earlier result was incomplete and not to keep it.
        layout();
        expect_runs(text_runs_of("t"), clean, "failure " + std::to_string(k));
    }
}

}  // namespace
}  // namespace varnikui::test
