// Pages that once froze or crashed layout: each lays out to the boxes the
// engine gives the same page without the hostile part, or to the documented
// limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "css/selectors.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/input.hpp"
#include "html/parser.hpp"
#include "layout/grid.hpp"
#include "paint/paint.hpp"
#include "style/update.hpp"
#include "support/layout_fixture.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui::test {
namespace {

std::string hostile_file(const std::string& name) {
    std::ifstream in(std::string(QUILLMERE_TEST_DATA) + "/hostile/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string hostile_replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

UiNode* hostile_next(UiNode* n, const UiNode* top) {
    if (n->first_child) return n->first_child;
    while (n != top && !n->next_sibling) n = n->parent;
    return n == top ? nullptr : n->next_sibling;
}

// Every element's border box and every text piece, in document order.
std::vector<std::string> hostile_geometry(UiNode* top) {
    std::vector<std::string> out;
    for (UiNode* n = top; n; n = hostile_next(n, top)) {
        if (n->kind != NODE_ELEMENT) continue;
        UiRect r;
        node_absolute_rect(&r, n);
        out.push_back(describe(r));
    }
    std::vector<TextPiece> pieces;
    text_pieces(top, pieces);
    for (const TextPiece& p : pieces) out.push_back(p.text + describe(p.rect));
    return out;
}

// `depth` nested elements under body built through append_child, the
// innermost holding "x" when asked; the i-th (from 1) gets id "d<i>".
std::vector<UiNode*> hostile_chain(LayoutTest& t, const std::string& tag, int depth, bool text) {
    std::vector<UiNode*> chain;
    UiNode* parent = t.doc->body;
    for (int i = 1; i <= depth; ++i) {
        UiNode* e = t.element(tag);
        t.set(e, "id", "d" + std::to_string(i));
        EXPECT_EQ(append_child(parent, e), UI_OK);
        chain.push_back(e);
        parent = e;
    }
    if (text) { EXPECT_EQ(append_child(parent, t.text("x")), UI_OK); }
    return chain;
}

using HostileLayout = LayoutTest;

// Every element's border box and every text piece's place, without the text.
std::vector<std::string> hostile_rects(UiNode* top) {
    std::vector<std::string> out;
    for (UiNode* n = top; n; n = hostile_next(n, top)) {
        if (n->kind != NODE_ELEMENT) continue;
        UiRect r;
        node_absolute_rect(&r, n);
        out.push_back(describe(r));
    }
    std::vector<TextPiece> pieces;
    text_pieces(top, pieces);
    for (const TextPiece& p : pieces) out.push_back(describe(p.rect));
    return out;
}

// An overlong space or tab is no space: in every shrink-to-fit box it is as
// wide as one replacement character a byte, and layout returns.
TEST_F(HostileLayout, OverlongSpacesAreInvalidBytesInShrinkToFitBoxes) {
    const std::vector<std::string> forms = {"\xC0\xA0", "\xE0\x80\xA0", "\xF0\x80\x80\xA0",
                                            "\xC0\x89", "\xE0\x80\x89", "\xF0\x80\x80\x89"};
    const std::vector<std::string> boxes = {
        "<div id=b style=display:inline-block>a{}b c</div>",
        "<table><tr><td id=b>a{}b c</td></tr></table>",
        "<div style=display:flex><div id=b>a{}b c</div></div>",
        "<button id=b>a{}b c</button>",
        "<div id=b style=float:left>a{}b c</div>",
        "<div id=b style=\"display:inline-block;white-space:pre-wrap\">a{}b c</div>",
    };
    const std::string css = "body { margin: 0; font-size: 10px }";
    for (const std::string& box : boxes) {
        const size_t at = box.find("{}");
        for (const std::string& form : forms) {
            SCOPED_TRACE(box + " " + std::to_string(form.size()));
            std::string replaced;
            for (size_t i = 0; i < form.size(); ++i) replaced += "\xEF\xBF\xBD";
            load_page("<body>" + std::string(box).replace(at, 2, replaced) + "</body>", css);
            layout();
            const std::vector<std::string> expected = hostile_rects(doc->body);

            load_page("<body>" + std::string(box).replace(at, 2, form) + "</body>", css);
            layout();
            EXPECT_EQ(hostile_rects(doc->body), expected);
            EXPECT_EQ(doc->needs_layout, 0);
        }
    }
    // The reproducers as found.
    for (const char* name : {"overlong_space_inline_block.bin", "overlong_space_table_cell.html"}) {
        SCOPED_TRACE(name);
        std::string html = hostile_file(name);
        ASSERT_FALSE(html.empty());
        if (html[0] == '\0') html.erase(0, 1);
        load_page(html, css);
        layout();
        EXPECT_EQ(doc->needs_layout, 0);
        std::vector<TextPiece> pieces;
        text_pieces(doc->body, pieces);
        ASSERT_FALSE(pieces.empty());
        EXPECT_GT(pieces[0].rect.width, 0);
    }
}

// A measure and a final layout at every level used to double the work per
// level; the boxes are those of the same nesting in plain blocks.
TEST_F(HostileLayout, NestedGridAndColumnFlexLayOutAsBlocks) {
    struct Case {
        const char* file;
        const char* display;
    };
    for (const Case& c : {Case{"nested_grid.bin", "display:grid"},
                          Case{"nested_flex_column.bin", "display:flex;flex-direction:column"}}) {
        SCOPED_TRACE(c.file);
        const std::string bin = hostile_file(c.file);
        // A sheet, NUL, the page; these two have no sheet of their own.
        const size_t nul = bin.find('\0');
        const std::string sheet = nul == std::string::npos ? "" : bin.substr(0, nul);
        const std::string html = nul == std::string::npos ? bin : bin.substr(nul + 1);
        ASSERT_FALSE(html.empty());
        const std::string css = sheet + " body { margin: 0; font-size: 10px }";
        ASSERT_NE(html.find(c.display), std::string::npos);

        load_page(html, css);
        layout();
        const std::vector<std::string> nested = hostile_geometry(doc->body);
        EXPECT_EQ(doc->needs_layout, 0);

        load_page(hostile_replace_all(html, c.display, "display:block"), css);
        layout();
        EXPECT_EQ(nested, hostile_geometry(doc->body));
        EXPECT_GT(nested.size(), 26u);
    }
}

// Percentages of the available height still tell the measure from the final
// layout: the grid stretches its item to 200, and what resolves against that
// height sees 200, not the indefinite height of the measure.
TEST_F(HostileLayout, PercentHeightsStillSeeTheFinalHeight) {
    struct Case {
        const char* css;
        const char* id;
        float height;
    };
    const std::vector<Case> cases = {
        {".g { display: grid; height: 200px } #a { height: 50% }", "a", 100},
        {".g { display: grid; height: 200px } #b { height: 50% }", "b", 100},
        {".g { display: grid; height: 200px } #b { min-height: 25% }", "b", 50},
        {".g { display: grid; height: 200px } #b { height: 150px; max-height: 40% }", "b", 80},
        {".g { display: flex; flex-direction: column; height: 200px } #a { flex-grow: 1 } #b { height: 50% }", "b",
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        load_page("<div class=g><div id=a><div id=b><div id=c></div></div></div></div>",
                  std::string("body { margin: 0 } ") + c.css);
        layout();
        EXPECT_EQ(rect(c.id).height, c.height);
    }
}

// Trees deeper than layout can recurse: the first levels are laid out as in
// a tree that ends where the limit cuts, the rest shows nothing, and the
// document warns once.
TEST_F(HostileLayout, DeepTreesStopAtTheDepthLimit) {
    // The limit counts levels below the root element, body the first.
    const int shown = static_cast<int>(LAYOUT_MAX_DEPTH) - 1;
    const std::string css = "body { margin: 0; font-size: 10px } span { display: inline }";
    for (const char* tag : {"div", "span", "p"}) {
        SCOPED_TRACE(tag);
        load_page("<body></body>", css);
        hostile_chain(*this, tag, shown, false);
        layout();
        std::vector<std::string> expected;
        for (int i = 1; i <= shown; ++i) expected.push_back(describe(rect("d" + std::to_string(i))));

        load_page("<body></body>", css);
        doc->layout_depth_warned = 0;  // one warning per document; each case is a page of its own
        testing::internal::CaptureStderr();
        std::vector<UiNode*> chain = hostile_chain(*this, tag, 3000, true);
        layout();
        for (int i = 1; i <= shown; ++i)
            EXPECT_EQ(describe(rect("d" + std::to_string(i))), expected[static_cast<size_t>(i - 1)]) << i;
        for (size_t i = static_cast<size_t>(shown); i < chain.size(); ++i) {
            if (!chain[i]->box) continue;
            ADD_FAILURE() << "level " << i + 1 << " has a box";
            break;
        }
        EXPECT_EQ(chain.back()->first_child->box, nullptr);
        EXPECT_EQ(doc->needs_layout, 0);

        // A change deep down relays out without a second warning.
        node_invalidate(chain[100], UI_DIRTY_RELAYOUT);
        layout(700, 600);
        const std::string warnings = testing::internal::GetCapturedStderr();
        size_t count = 0;
        for (size_t at = warnings.find("not displayed"); at != std::string::npos;
             at = warnings.find("not displayed", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << warnings;
    }
}

// The parser nests no deeper than the limit: all of a parsed page shows,
// without a warning.
TEST_F(HostileLayout, ParsedPagesStayWithinTheDepthLimit) {
    std::string html = "<body>";
    for (int i = 0; i < 300; ++i) html += "<div>";
    load_page(html + "x", "");
    testing::internal::CaptureStderr();
    layout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const UiNode* x = nullptr;
    int levels = 0;
    for (UiNode* n = doc->root; n; n = hostile_next(n, doc->root))
        if (n->kind == NODE_TEXT) x = n;
    for (const UiNode* n = x; n && n != doc->root; n = n->parent) ++levels;
    ASSERT_NE(x, nullptr);
    EXPECT_GE(levels, static_cast<int>(LAYOUT_MAX_DEPTH));
    ASSERT_NE(x->box, nullptr);
    EXPECT_EQ(x->box->fragment_count, 1u);
}

// Inline-blocks nested past the limit of inline nesting: a limit, not a
// failure that asks for another pass on every frame.
TEST_F(HostileLayout, NestedInlineBlocksLayOutOnce) {
    std::string html = "<body>";
    for (int i = 1; i <= 40; ++i) html += "<div class=ib id=i" + std::to_string(i) + ">t" + std::to_string(i) + " ";
    for (int i = 1; i <= 40; ++i) html += "</div>";
    load_page(html + "</body>", "body { margin: 0; font-size: 10px } .ib { display: inline-block }");
    layout();
    EXPECT_EQ(doc->needs_layout, 0);
    const uint32_t generation = doc->layout_generation;
    layout();
    EXPECT_EQ(doc->layout_generation, generation);

    for (int i = 1; i <= 40; ++i) {
        const UiNode* t = by_id("i" + std::to_string(i))->first_child;
        const bool shown = t->box && t->box->fragment_count > 0;
        EXPECT_EQ(shown, i < static_cast<int>(LAYOUT_MAX_SCRATCH_DEPTH)) << i;
    }
}

// Spans past the track limit are the limit: no grid of millions of rows.
TEST_F(HostileLayout, GridSpansAreClampedToTheTrackLimit) {
    struct Case {
        const char* huge;
        const char* limit;
    };
    const std::string limit = std::to_string(GRID_MAX_SPAN);
    const std::vector<Case> cases = {
        {"grid-row: span 30000", "grid-row: span 128"},
        {"grid-row: 2 / 30002", "grid-row: 2 / 130"},
        {"grid-column: span 30000", "grid-column: span 128"},
    };
    ASSERT_EQ(limit, "128");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.huge);
        std::string html = "<body><div id=g>";
        for (int i = 0; i < 200; ++i) html += "<div id=i" + std::to_string(i) + ">x</div>";
        html += "</div></body>";
        const std::string css = "body { margin: 0; font-size: 10px } #g { display: grid; grid-auto-rows: 1px } ";
        load_page(html, css + "#g > div { " + c.limit + " }");
        layout();
        const std::vector<std::string> expected = hostile_geometry(doc->body);

        load_page(html, css + "#g > div { " + c.huge + " }");
        layout();
        EXPECT_EQ(hostile_geometry(doc->body), expected);
    }
}

// Text directly inside a flex or grid container is aligned as in a block of
// the same width.
TEST_F(HostileLayout, TextItemsKeepTheirAlignment) {
    struct Case {
        const char* container;
        float x;
    };
    const std::vector<Case> cases = {
        {"direction: rtl", 275},
        {"text-align: center", 137.5f},
        {"text-align: right", 275},
        {"direction: rtl; text-align: left", 0},
    };
    const char* layouts[] = {"display: flex; flex-direction: column", "display: grid",
                             "display: flex; flex-direction: column-reverse"};
    for (const Case& c : cases) {
        for (const char* display : layouts) {
            SCOPED_TRACE(std::string(c.container) + "; " + display);
            const std::string css = std::string("body { margin: 0; font-size: 10px } #c { width: 300px; ") +
                                    c.container + " } ";
            load_page("<body><div id=c>hello</div></body>", css);
            layout();
            std::vector<TextPiece> block;
            text_pieces(by_id("c"), block);
            ASSERT_EQ(block.size(), 1u);
            EXPECT_EQ(block[0].rect.x, c.x);

            load_page("<body><div id=c>hello</div></body>", css + "#c { " + display + " }");
            layout();
            std::vector<TextPiece> item;
            text_pieces(by_id("c"), item);
            ASSERT_EQ(item.size(), 1u);
            EXPECT_EQ(describe(item[0].rect), describe(block[0].rect));
            EXPECT_EQ(item[0].text, "hello");
        }
    }
}

// Where every word of the text pieces below the element sits: 5 px a
// character at 10 px under the fallback measurer.
std::vector<std::string> hostile_words(UiNode* top) {
    std::vector<TextPiece> pieces;
    text_pieces(top, pieces);
    std::vector<std::string> out;
    for (const TextPiece& p : pieces) {
        for (size_t at = 0; at < p.text.size();) {
            const size_t space = p.text.find(' ', at);
            const size_t end = space == std::string::npos ? p.text.size() : space;
            if (end > at) {
                char where[64];
                std::snprintf(where, sizeof where, "@%g,%g", p.rect.x + 5.0f * static_cast<float>(at), p.rect.y);
                out.push_back(p.text.substr(at, end - at) + where);
            }
            at = end + 1;
        }
    }
    return out;
}

// Preserved spaces where a line wraps hang past the box and widen nothing,
// also on the last line of a part of a long run.
TEST_F(HostileLayout, HangingSpacesOfLongPreWrapTextWidenNothing) {
    std::string text;
    for (int i = 0; i < 6000; ++i) text += (i ? " " : "") + std::string("abcd");
    // Twelve words and their spaces are 300 px; the twelfth word ends at 295.
    load_page("<body><div id=p>" + text + "</div></body>",
              "body { margin: 0; font-size: 10px; line-height: 12px } #p { width: 297px; white-space: pre-wrap }");
    layout();
    EXPECT_LE(by_id("p")->box->content_width, 297.0f);
    EXPECT_EQ(rect("p").height, 12.0f * 500);
}

// A paragraph of many more items than a part of a run holds shows every
// word where one run of unlimited size would put it: twelve four-letter
// words a line in 300 px, line after line.
TEST_F(HostileLayout, LongParagraphsShowAllTheirWords) {
    constexpr int WORDS = 10000;
    constexpr int PER_LINE = 12;
    std::vector<std::string> expected;
    std::string plain, spanned;
    for (int i = 0; i < WORDS; ++i) {
        const std::string word = std::string(1, static_cast<char>('a' + i % 26)) + "bcd";
        char where[64];
        std::snprintf(where, sizeof where, "@%d,%d", 25 * (i % PER_LINE), 12 * (i / PER_LINE));
        expected.push_back(word + where);
        const std::string piece = (i ? " " : "") + word;
        plain += piece;
        if (i == 1000) spanned += "<span id=s>";
        if (i == 9000) spanned += "</span>";
        spanned += piece;
    }
    const std::string css = "body { margin: 0; font-size: 10px; line-height: 12px } #p { width: 300px }";
    const int lines = (WORDS + PER_LINE - 1) / PER_LINE;

    load_page("<body><div id=p>" + plain + "</div></body>", css);
    layout();
    EXPECT_EQ(hostile_words(by_id("p")), expected);
    EXPECT_EQ(rect("p").height, 12.0f * static_cast<float>(lines));
    EXPECT_EQ(by_id("p")->first_child->box->fragment_count, static_cast<uint32_t>(lines));

    // A box open across the parts is one fragment a line, on every line it
    // touches, and moves no word.
    load_page("<body><div id=p>" + spanned + "</div></body>", css);
    layout();
    EXPECT_EQ(hostile_words(by_id("p")), expected);
    const std::vector<UiRect> span = box_fragments(by_id("s"));
    ASSERT_EQ(span.size(), static_cast<size_t>((9000 - 1) / PER_LINE - 1000 / PER_LINE + 1));
    for (size_t i = 0; i < span.size(); ++i)
        EXPECT_EQ(span[i].y, 12.0f * static_cast<float>(1000 / PER_LINE + i)) << i;

    // Boxes nested inside each other reopen together.
    load_page("<body><div id=p><span id=o><b>" + plain + "</b></span></div></body>", css);
    layout();
    EXPECT_EQ(hostile_words(by_id("p")), expected);
    EXPECT_EQ(box_fragments(by_id("o")).size(), static_cast<size_t>(lines));

    // Right to left, every byte of the text is in some piece.
    load_page("<body><div id=p>" + plain + "</div></body>", css + " #p { direction: rtl }");
    layout();
    std::vector<TextPiece> rtl;
    text_pieces(by_id("p"), rtl);
    size_t bytes = 0;
    for (const TextPiece& p : rtl) bytes += p.text.size() + 1;
    EXPECT_EQ(bytes, plain.size() + 1);

    // A clamp still counts lines across the parts.
    load_page("<body><div id=p>" + plain + "</div></body>", css + " #p { overflow: hidden; -webkit-line-clamp: 3 }");
    layout();
    EXPECT_EQ(rect("p").height, 36);
}

// Where every visible character of the text below the element sits: 5 px a
// character at 10 px under the fallback measurer.
std::vector<std::string> hostile_characters(UiNode* top) {
    std::vector<TextPiece> pieces;
    text_pieces(top, pieces);
    std::vector<std::string> out;
    for (const TextPiece& p : pieces)
        for (size_t at = 0; at < p.text.size(); ++at) {
            if (p.text[at] == ' ') continue;
            char where[64];
            std::snprintf(where, sizeof where, "%c@%g,%g", p.text[at], p.rect.x + 5.0f * static_cast<float>(at),
                          p.rect.y);
            out.push_back(where);
        }
    return out;
}

// However many inline-level children a block or an inline box has, every
// one is laid out, each character where the same text in one node puts it.
TEST_F(HostileLayout, RunsKeepEveryMember) {
    const std::string css = "body { margin: 0; font-size: 10px; line-height: 12px } p { margin: 0; width: 300px }";
    std::string links, plain;
    for (int i = 0; i < 600; ++i) {
        const std::string word = "w" + std::to_string(i);
        links += (i ? ", " : "") + std::string("<a href=#>") + word + "</a>";
        plain += (i ? ", " : "") + word;
    }
    struct Case {
        const char* name;
        std::string html;
    };
    const std::vector<Case> cases = {
        {"block", "<p id=p>" + links + "</p>"},
        {"inline box", "<p id=p><span>" + links + "</span></p>"},
        {"nested boxes", "<p id=p><b><i>" + links + "</i></b></p>"},
        {"right to left", "<p id=p style=direction:rtl>" + links + "</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected_html = c.html;
        expected_html.replace(expected_html.find(links), links.size(), plain);
        load_page("<body>" + expected_html + "</body>", css);
        layout();
        const std::vector<std::string> expected = hostile_characters(by_id("p"));
        const float height = rect("p").height;
        ASSERT_GT(height, 12.0f * 20);

        load_page("<body>" + c.html + "</body>", css);
        layout();
        EXPECT_EQ(hostile_characters(by_id("p")), expected);
        EXPECT_EQ(rect("p").height, height);
        UiNode* list[700];
        const uint32_t count = query_selector_all(doc, "a", 1, list, 700);
        ASSERT_EQ(count, 600u);
        for (uint32_t i = 0; i < count; ++i) {
            const bool shown = list[i]->box && list[i]->box->fragment_count > 0;
            ASSERT_TRUE(shown) << i;
        }
    }

    // The reproducer as found: every link is laid out.
    load_page(hostile_file("inline_run_past_256.html"), css);
    layout();
    UiNode* list[300];
    const uint32_t count = query_selector_all(doc, "a", 1, list, 300);
    EXPECT_EQ(count, 200u);
    for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(list[i]->box && list[i]->box->fragment_count > 0) << i;
}

// Shrink-to-fit widths count every member too: an inline-block of 600
// unbreakable pieces is as wide as the same text in one node.
TEST_F(HostileLayout, IntrinsicWidthsCountEveryMember) {
    std::string pieces, plain;
    for (int i = 0; i < 600; ++i) {
        pieces += "<b>ab</b>";
        plain += "ab";
    }
    const std::string css = "body { margin: 0; font-size: 10px } #i { display: inline-block }";
    for (const char* wrap : {"%s", "<span>%s</span>"}) {
        SCOPED_TRACE(wrap);
        auto page = [&](const std::string& inner) {
            std::string w = wrap;
            w.replace(w.find("%s"), 2, inner);
            return "<body><div id=i>" + w + "</div></body>";
        };
        load_page(page(plain), css);
        layout(100000);
        const UiRect expected = rect("i");
        EXPECT_EQ(expected.width, 6000);
        load_page(page(pieces), css);
        layout(100000);
        EXPECT_EQ(describe(rect("i")), describe(expected));
    }
}

// 600 floats in one block each get their box.
TEST_F(HostileLayout, EveryFloatOfARunIsLaidOut) {
    std::string html = "<body><div id=d>";
    for (int i = 0; i < 600; ++i) html += "<span class=f>x</span>";
    load_page(html + "</div></body>", "body { margin: 0; font-size: 10px; line-height: 12px } .f { float: left }");
    layout();
    UiNode* list[700];
    const uint32_t count = query_selector_all(doc, ".f", 2, list, 700);
    ASSERT_EQ(count, 600u);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_NE(list[i]->box, nullptr) << i;
        EXPECT_EQ(list[i]->box->width, 5) << i;
        EXPECT_EQ(list[i]->box->height, 12) << i;
    }
}

// Every hostile input of the test data lays out and paints, and so it does
// again after a class on the root, an attribute, hover, an insert and a
// removal; a sheet alone styles a small page.
TEST(HostileInputs, EveryInputSurvivesChanges) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QUILLMERE_TEST_DATA) + "/hostile"))
        if (entry.path().extension() != ".md") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 16u);
    const std::string small = "<body><div class=a id=x><p>text <b>bold</b></p><ul><li>one<li>two</ul></div></body>";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string bytes = hostile_file(name);
        ASSERT_FALSE(bytes.empty());
        std::string html = bytes, css;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0) {
            html = small;
            css = bytes;
        } else if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
            css = bytes.substr(0, nul);
            html = bytes.substr(nul + 1);
        }
        UiDocument* doc = document_create();
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        ASSERT_EQ(document_load_css(doc, css.data(), css.size()), UI_OK);
        DisplayList list;
        display_list_init(&list);
        auto frame = [&](const char* step) {
            document_update_styles(doc);
            document_layout(doc, 800, 600, nullptr);
            EXPECT_EQ(doc->needs_layout, 0) << step;
            EXPECT_EQ(paint_document(doc, &list), UI_OK) << step;
        };
        frame("first");
        UiNode* body = doc->body ? doc->body : doc->root;
        UiNode* target = body;
        for (UiNode* c = first_child(body); c; c = next_sibling(c))
            if (c->kind == NODE_ELEMENT) {
                target = c;
                break;
            }
        ASSERT_EQ(class_add(doc->root, "changed", 7), UI_OK);
        frame("class");
        ASSERT_EQ(set_attribute(target, "title", 5, "t", 1), UI_OK);
        frame("attribute");
        update_hover(doc, target, 1, 1, 0);
        frame("hover");
        UiNode* added = create_element(doc, "div", 3);
        ASSERT_NE(added, nullptr);
        ASSERT_EQ(append_child(added, node_new_text(doc, "new", 3)), UI_OK);
        ASSERT_EQ(insert(target->parent ? target->parent : body, added, target == body ? nullptr : target), UI_OK);
        frame("insert");
        EXPECT_NE(added->box, nullptr);
        node_remove(added);
        frame("remove");
        display_list_free(&list);
        document_destroy(doc);
    }
}

}  // namespace
}  // namespace varnikui::test
