/*
 * Drives document_update_styles and checks what it leaves behind: shared style records, layout and
 * paint marks, computed values, font requests and the arenas that hold the records. A typical case
 * loads a page, clears the dirty marks, makes one change, updates and reads the result. The arena
 * tests follow style_arena_current, style_baseline and styles_compacted together, since a
 * compaction changes all three. The failure tests repeat one operation with a later allocation
 * failing each time, until a run completes without a failure.
 */
#include "style/update.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "css/sheets.hpp"
#include "support/dump_tree.hpp"
#include "support/font_registry.hpp"
#include "support/update_fixture.hpp"
#include "text/font_faces.hpp"

namespace varnikui::test {
namespace {

TEST_F(StyleUpdateTest, AnimatedElementsNeverShare) {
    struct Case {
        const char* what;
        const char* dimmed;  // starts a transition that still shows opacity 1
        const char* restyled;
    };
    // A started transition writes the old value into the new style, which
    // makes it byte-equal to the neighbour's; sharing it would fade both.
    const Case cases[] = {{"the element itself", "b", "b"}, {"the only candidate", "a", "b"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page("<html><body><ul><li id=a>one</li><li id=b>two</li></ul></body></html>",
             "li { transition: opacity 1s } .dim { opacity: 0 }");
        UiNode* a = by_id("a");
        UiNode* b = by_id("b");
        // The two items must start on one record, or the final inequality would prove nothing.
        ASSERT_EQ(a->style, b->style);
        UiNode* dimmed = by_id(c.dimmed);
        ASSERT_EQ(class_add(dimmed, "dim", 3), UI_OK);
        document_update_styles(doc);
        ASSERT_NE(dimmed->animation, nullptr);
        EXPECT_EQ(dimmed->style->opacity, 1.0f);
        // This second restyle runs while the transition is active and both elements still show
        // opacity 1, so equal values alone would let them share again.
        node_invalidate(by_id(c.restyled), UI_DIRTY_RESTYLE);
        document_update_styles(doc);
        EXPECT_NE(a->style, b->style);
    }
}

TEST_F(StyleUpdateTest, ChangesMarkLayoutOrPaintByGroup) {
    struct Case {
        const char* klass;
        bool relayout;
        bool repaint;
    };
    // The base rule has a width of 10px and a rotation of 10deg. Going to 20px needs layout and
    // paint, and turning to 20deg needs paint only. Naming 10deg again in another rule needs
    // neither, so transforms have to be compared by content and not by the rule they came from.
    const Case cases[] = {
        {"color", false, true},
        {"width", true, true},
        {"origin", false, false},
        {"turn", false, true},  // same count, other transform
        {"spin", false, false},  // the same transform from another rule
        {"same", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.klass);
        page("<html><body><div id=t class=base>x</div></body></html>",
             ".base{width:10px;color:red;transform:rotate(10deg)} .color{color:blue} .width{width:20px}"
             " .origin{transform-origin:0 0} .turn{transform:rotate(20deg)} .spin{transform:rotate(10deg)}"
             " .same{color:red}");
        UiNode* t = by_id("t");
        clear_dirty();
        ASSERT_EQ(class_add(t, c.klass, std::strlen(c.klass)), UI_OK);
        doc->needs_layout = 0;  // set by the invalidation itself; the update decides anew
        document_update_styles(doc);
        EXPECT_EQ((t->dirty & UI_DIRTY_RELAYOUT) != 0, c.relayout);
        EXPECT_EQ((t->dirty & UI_DIRTY_REPAINT) != 0, c.repaint);
        EXPECT_EQ(doc->needs_layout != 0, c.relayout);
        // The update uses up the element's own restyle mark, while the body keeps its descendant
        // mark in every case, even when the computed style came out the same.
        EXPECT_EQ(t->dirty & UI_DIRTY_RESTYLE, 0);
        EXPECT_TRUE(doc->body->dirty & UI_DIRTY_DESCENDANT);
    }
}

TEST_F(StyleUpdateTest, DataAttributesMatterOnlyWhenASelectorNamesThem) {
    page("<html><body><div data-foo=1 data-bar=2></div></body></html>");
    struct Case {
        const char* css;
        const char* name;
        bool affects;
    };
    std::string many;
    // Nine different names, one per selector, are more than the sheet lists. From then on each
    // data attribute has to count as relevant, including data-bar, which no selector names.
    for (int i = 0; i < 9; ++i) many += "[data-n" + std::to_string(i) + "]{color:red}";
    // Only names with something after "data-" are looked up in the sheet, without regard to case.
    // "data", "data-" and "datax-foo" fall outside that pattern and affect style even with an
    // empty sheet.
    const Case cases[] = {
        {"", "data-foo", false},
        {"[data-foo]{color:red}", "data-foo", true},
        {"[data-foo]{color:red}", "DATA-FOO", true},
        {"[data-foo]{color:red}", "data-bar", false},
        {"[data-foo]{color:red}", "data-never-seen", false},
        {"", "class", true},
        {"", "id", true},
        {"", "data", true},
        {"", "data-", true},
        {"", "datax-foo", true},
        {many.c_str(), "data-bar", true},  // the sheet stopped listing names
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.css) + " / " + c.name);
        css(c.css);
        EXPECT_EQ(attribute_affects_style(doc, c.name, std::strlen(c.name)), c.affects);
    }
}

TEST_F(StyleUpdateTest, EmptyCssRemovesEveryAuthorRuleAndRestylesEverything) {
    page("<html><body><p id=p>text</p><div id=d><span id=s>x</span></div></body></html>",
         "p{color:red} span{font-size:30px}");
    // Colours are packed with alpha in the top byte, then red, green and blue, so this is opaque
    // red and 0xFF000000 below is opaque black.
    EXPECT_EQ(style_of("p").color, 0xFFFF0000u);
    clear_dirty();
    ASSERT_EQ(document_load_css(doc, "", 0), UI_OK);
    EXPECT_EQ(doc->author_sheet->rule_count, 0u);
    EXPECT_TRUE(doc->document_node->dirty & UI_DIRTY_RESTYLE);
    EXPECT_EQ(by_id("p")->style, nullptr);  // not read until the update
    document_update_styles(doc);
    EXPECT_EQ(style_of("p").color, 0xFF000000u);
    // The span had 30px from the removed rule and falls back to the default of 16.
    EXPECT_FLOAT_EQ(style_of("s").font_size, 16);
    EXPECT_TRUE(everything_styled());
    EXPECT_TRUE(styles_in_current_arena());
    for (UiNode* n = doc->root; n; n = next(n))
        if (n->kind == NODE_ELEMENT) {
            EXPECT_TRUE(n->dirty & UI_DIRTY_RELAYOUT) << n->tag_id;
        }
    EXPECT_TRUE(doc->needs_layout);
    // The mark on the document node is consumed by the update; if it stayed, the next update would
    // restyle the whole page again.
    EXPECT_EQ(doc->document_node->dirty & UI_DIRTY_RESTYLE, 0);
}

// Records each font request as "family|source" in the order of the calls. The registry is reached
// through a global accessor and outlives a single document, so it is cleared on both sides of a
// test.
struct FontFaceLoadTest : StyleUpdateTest {
    void SetUp() override {
        StyleUpdateTest::SetUp();
        clear_font_face_registry();
        font_face_registry().request_hook = hook;
        font_face_registry().request_user = this;
    }
    void TearDown() override {
        clear_font_face_registry();  // its names are heap copies the document check would count
        StyleUpdateTest::TearDown();
    }
    // The hook is a plain function pointer, so the test object comes back through the user
    // argument. Returning null supplies no face; the tests look only at what was asked for.
    static FontFace* hook(const char* family, size_t length, const char* source, size_t source_length,
                          void* user) {
        static_cast<FontFaceLoadTest*>(user)->requests.push_back(std::string(family, length) + "|" +
                                                                 std::string(source, source_length));
        return nullptr;
    }
    std::vector<std::string> requests;
};

TEST_F(FontFaceLoadTest, EveryFontFaceRuleIsRequested) {
    page("<html><body><p>x</p></body></html>",
         "@font-face{font-family:\"Quill Serif\";src:url(serif.ttf)}"
         "p{color:red}"
         "@font-face{font-family:Quill Mono;src:url('mono.woff2') format('woff2')}");
    // Requests follow the order of the sheet, with quotes removed from family and url and the
    // format hint left out. The p rule between them must not end the search for font faces.
    EXPECT_EQ(requests, (std::vector<std::string>{"Quill Serif|serif.ttf", "Quill Mono|mono.woff2"}));
    ASSERT_NE(font_face_find("quill serif", 11, false), nullptr);
    // The entry counts as requested even though the hook returned no face.
    EXPECT_TRUE(font_face_find("Quill Mono", 10, false)->requested);
}

TEST_F(FontFaceLoadTest, FontFacesOfAFailedParseAreStillRequested) {
    ASSERT_EQ(html_parse(doc, "<p>x</p>", 8), UI_OK);
    std::string text = "@font-face{font-family:Quill A;src:url(a.ttf)}";
    // The 200 rules after the font face make the parser allocate more once that rule is stored, so
    // some values of n fail with the face already in the sheet.
    for (int i = 0; i < 200; ++i) text += ".c" + std::to_string(i) + "{color:red}";
    for (uint64_t n = 1;; ++n) {
        clear_font_face_registry();
        uint64_t failures = alloc_failure_count();
        alloc_fail_at(n);
        UiStatus status = document_load_css(doc, text.data(), text.size());
        // Injection is switched off before the checks and the update, so only the load is exposed
        // to the failure.
        alloc_fail_at(0);
        // An unchanged failure count means the load finished before reaching its n-th allocation,
        // so every failure point has been tried.
        if (alloc_failure_count() == failures) break;
        EXPECT_TRUE(doc->document_node->dirty & UI_DIRTY_RESTYLE) << n;
        // A parse that failed after the font-face rule still requests it.
        if (status == UI_OUT_OF_MEMORY && doc->author_sheet->font_face_count) {
            EXPECT_NE(font_face_find("Quill A", 7, false), nullptr) << n;
        }
        document_update_styles(doc);
        EXPECT_TRUE(everything_styled()) << n;
    }
}

TEST_F(StyleUpdateTest, RepeatedPartialRestylesCompactExactlyOnce) {
    std::string body;
    for (int i = 0; i < 20; ++i) body += "<p>para " + std::to_string(i) + "</p>";
    page("<html><body><div id=t>x</div>" + body + "</body></html>", "#t.on{color:red}");
    const uint64_t baseline = doc->style_baseline;
    EXPECT_EQ(baseline, doc->style_arenas[doc->style_arena_current].used);
    // Each restyle of the lone div leaves one unshared record behind.
    const uint64_t per_restyle = sizeof(ComputedStyle);
    // With slack S and baseline B, the rounds leave 1.5 S + B bytes behind. For a page this small
    // the first compaction comes after about S, and the remaining 0.5 S + B is too little for a
    // second one.
    const int rounds = static_cast<int>((STYLE_COMPACTION_SLACK * 3 / 2 + baseline) / per_restyle);
    UiNode* t = by_id("t");
    int compactions = 0;
    for (int i = 0; i < rounds; ++i) {
        // Adding on even rounds and removing on odd ones changes the colour each time, so each
        // round writes a new record.
        if (i % 2)
            class_remove(t, "on", 2);
        else
            class_add(t, "on", 2);
        uint32_t arena_before = doc->style_arena_current;
        document_update_styles(doc);
        if (doc->styles_compacted) {
            ++compactions;
            EXPECT_NE(doc->style_arena_current, arena_before);
            EXPECT_TRUE(styles_in_current_arena());
            EXPECT_TRUE(everything_styled());
            // Only records in use are carried over, so the new baseline stays near the first one
            // instead of including the leftovers.
            EXPECT_LT(doc->style_baseline, baseline * 2);
            EXPECT_EQ(doc->style_baseline, doc->style_arenas[doc->style_arena_current].used);
            doc->styles_compacted = 0;  // the painter's full repaint
            // The next update lets the old arena go.
            EXPECT_NE(doc->style_arenas[arena_before].first, nullptr);
            // The old arena survives the update that compacted and is released by the following
            // one, after the flag has been cleared.
            document_update_styles(doc);
            EXPECT_EQ(doc->style_arenas[arena_before].first, nullptr);
        }
    }
    EXPECT_EQ(compactions, 1);
}

TEST_F(StyleUpdateTest, CompactionNeedsTwiceTheBaselineAndOneMebibyteMore) {
    constexpr uint64_t MIB = 1u << 20;
    struct Case {
        uint64_t baseline;
        uint64_t growth;
        bool compacts;
    };
    // Growth has to pass both the baseline and 1 MiB. From 2 MiB, growing by 1.5 MiB is over a
    // mebibyte but short of doubling, so nothing happens; from 3 MiB, 64 bytes beyond doubling are
    // enough.
    const Case cases[] = {
        {0, MIB + MIB / 2, true},   {0, MIB - MIB / 8, false},      {2 * MIB, MIB + MIB / 2, false},
        {MIB, MIB + MIB / 2, true}, {3 * MIB, 3 * MIB + 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.baseline) + " + " + std::to_string(c.growth));
        page("<html><body><div id=t>x</div></body></html>");
        // The arena as many partial restyles would have left it.
        Arena* arena = &doc->style_arenas[doc->style_arena_current];
        uint64_t target = c.baseline + c.growth;
        // The sizes are unsigned, so a page that already used more than the target would make the
        // subtraction below wrap to a huge request.
        ASSERT_LT(arena->used, target);
        ASSERT_NE(arena_alloc(arena, target - arena->used, 1), nullptr);
        doc->style_baseline = c.baseline;
        // One restyled element is enough to make the update run and look at the arena's size.
        node_invalidate(by_id("t"), UI_DIRTY_RESTYLE);
        document_update_styles(doc);
        EXPECT_EQ(doc->styles_compacted != 0, c.compacts);
        if (c.compacts) {
            // The baseline is now measured from the tiny page and no longer the number set above,
            // which is up to 3 MiB.
            EXPECT_LT(doc->style_baseline, MIB);
        }
        EXPECT_TRUE(styles_in_current_arena());
        doc->styles_compacted = 0;
    }
}

}  // namespace
}  // namespace varnikui::test

namespace varnikui::test {
namespace {

// Distinct inline widths keep the records apart, so the styles need several
// arena blocks; markers, boxes and nesting give every kind of node a style.
std::string failure_page() {
    std::string body = "<ul>";
    // Every third item, 40 of the 120, gets class b and with it both generated markers.
    for (int i = 0; i < 120; ++i)
        body += "<li class=" + std::string(i % 3 ? "a" : "b") + " style='width:" + std::to_string(i) +
                "px'>item <span>" + std::to_string(i) + "</span></li>";
    return "<html><body>" + body + "</ul><div class=b><p>end</p></div></body></html>";
}
const char FAILURE_CSS[] = ".b::before{content:\"<\"} .b::after{content:\">\"} li{color:blue} span{margin:1em}";

struct FailedUpdateTest : StyleUpdateTest {
    std::string reference;
    void SetUp() override {
        StyleUpdateTest::SetUp();
        page(failure_page(), FAILURE_CSS);
        reference = dump_tree(doc->root);
    }
    // A new copy of the page whose styles are not computed yet, with empty
    // style arenas, so the update has to allocate everything.
    void fresh_page() {
        std::string html = failure_page();
        ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        ASSERT_EQ(document_load_css(doc, FAILURE_CSS, sizeof FAILURE_CSS - 1), UI_OK);
        // The arenas go only after the reload, when no node of the new tree has a style pointing
        // into them. The baseline and the flag describe those arenas, so they are reset too.
        arena_free(&doc->style_arenas[0]);
        arena_free(&doc->style_arenas[1]);
        doc->style_baseline = 0;
        doc->styles_compacted = 0;
    }
    bool some_element_unstyled() {
        for (UiNode* n = doc->root; n; n = next(n))
            if (n->kind == NODE_ELEMENT && !n->style) return true;
        return false;
    }
    // Runs `update` with the n-th allocation failing; false once none failed.
    template <typename F>
    bool update_failing_at(uint64_t n, F update) {
        // The failure counter tells whether the n-th allocation was reached, because the update
        // may absorb a failure without reporting it. Injection is off again before returning, so
        // the caller's checks allocate normally.
        uint64_t failures = alloc_failure_count();
        alloc_fail_at(n);
        update();
        alloc_fail_at(0);
        return alloc_failure_count() != failures;
    }
    // Looks first at the state the failed update left: elements may lack a style only if the
    // document node is still marked, since otherwise no later update would repair them. One
    // undisturbed update must then give the same dump as a page that never failed.
    void expect_recovered(uint64_t n) {
        EXPECT_TRUE(styles_in_current_arena()) << n;
        if (some_element_unstyled()) {
            EXPECT_TRUE(doc->document_node->dirty & UI_DIRTY_RESTYLE) << n;
        }
        document_update_styles(doc);
        EXPECT_TRUE(everything_styled()) << n;
        EXPECT_TRUE(styles_in_current_arena()) << n;
        EXPECT_EQ(dump_tree(doc->root), reference) << n;
    }
};

TEST_F(FailedUpdateTest, FullRestyleFailingAtEveryAllocation) {
    uint64_t n = 1;
    for (;; ++n) {
        fresh_page();
        if (!update_failing_at(n, [&] { document_update_styles(doc); })) break;
        expect_recovered(n);
        // Stops at the first n that breaks, so one fault is not reported again for each later
        // allocation.
        if (HasFailure()) break;
    }
    // If the first run had met no failure, the loop would have ended without testing anything.
    EXPECT_GT(n, 5u);  // the walk did allocate
}

TEST_F(FailedUpdateTest, CompactionFailingAtEveryAllocation) {
    uint64_t n = 1;
    for (;; ++n) {
        fresh_page();
        document_update_styles(doc);
        // Old records of many partial restyles, as far as the arena can tell.
        Arena* arena = &doc->style_arenas[doc->style_arena_current];
        // Usage becomes the baseline plus slack plus another baseline, which is past both limits,
        // so the next update has to compact.
        ASSERT_NE(arena_alloc(arena, STYLE_COMPACTION_SLACK + doc->style_baseline, 8), nullptr);
        UiNode* first_item = doc->body->first_child->first_child;
        node_invalidate(first_item, UI_DIRTY_RESTYLE);
        if (!update_failing_at(n, [&] { document_update_styles(doc); })) {
            // The run without a failure must have compacted, which shows that the earlier rounds
            // were interrupting a compaction and not an ordinary restyle.
            EXPECT_TRUE(doc->styles_compacted);
            break;
        }
        expect_recovered(n);
        if (HasFailure()) break;
    }
    EXPECT_GT(n, 5u);
}

}  // namespace
}  // namespace varnikui::test
