// The frame cycle on a window-less host.
#include <gtest/gtest.h>

#include <cstdlib>
// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "events/input.hpp"
#include "paint/display_list.hpp"
#include "varnikui/varnikui.hpp"
#include "window/host_window.hpp"
#include "window/view.hpp"

namespace varnikui {
namespace {

// What one call of the render callback was given. A null damage pointer means a full frame; it is
// kept as a flag because an empty rectangle means something else, a partial frame in which nothing
// changed.
struct Frame {
    bool full;
    UiRect damage;
    uint32_t clear;
    uint32_t count;
};

// Runs frames without a real window: the offscreen host's render callback is replaced by one that
// appends to frames. Each test must give back every allocation it made, which TearDown checks by
// the live count.
struct FrameTest : ::testing::Test {
    void SetUp() override {
        live_at_start = alloc_live_count();
        // Drops switches remembered from an earlier test; a test can still set its own variables
        // after this, before its first frame.
        frame_environment_reset();
        view = view_create();
        ASSERT_NE(view, nullptr);
        doc = view_document(view);
    }
    void TearDown() override {
        // The view goes first so that its memory is out of the live count, and the variables are
        // unset before the reset so that no later test picks them up.
        view_destroy(view);
        unsetenv("VARNIK_FULLPAINT");
        unsetenv("VARNIK_FRAMELOG");
        frame_environment_reset();
        EXPECT_EQ(alloc_live_count(), live_at_start);
    }
    // Loads the page and attaches it at 400 by 300 device pixels with scale 2, which makes a
    // viewport of 200 by 150 CSS pixels. The composition flag has to be set before attaching, and
    // the callback after it, since the host window exists only from then on.
    void open(const std::string& html, const std::string& css, bool composition = false) {
        ASSERT_EQ(load_css(view, css.data(), css.size()), UI_OK);
        ASSERT_EQ(load_html(view, html.data(), html.size()), UI_OK);
        view->composition_requested = composition;
        ASSERT_EQ(view_attach_offscreen(view, 400, 300, 2), UI_OK);
        view->host_window->render = record;
        view->host_window->render_user = this;
    }
    // Copies the damage and keeps only the item count, so nothing recorded points into the view's
    // lists after the frame.
    static void record(void* user, const DisplayList* list, const AtomTable*, uint32_t clear, const UiRect* damage,
                       const UiRect*) {
        auto* self = static_cast<FrameTest*>(user);
        self->frames.push_back({damage == nullptr, damage ? *damage : UiRect{}, clear, list->count});
        // Asks for another frame while one is still running, for the test of that case.
        if (self->request_inside) view_request_frame(self->doc, self->view);
    }
    UiView* view = nullptr;
    UiDocument* doc = nullptr;
    std::vector<Frame> frames;
    bool request_inside = false;
    int64_t live_at_start = 0;
};

constexpr const char* PAGE = "<div id=a>text</div>";
constexpr const char* CSS = "body { margin: 0 } #a { background: #102030; height: 20px }";

TEST_F(FrameTest, DetachedViewDoesNothing) {
    // Without a host window no display list is built, and in_frame is 0 afterwards.
    view_frame(view);
    EXPECT_EQ(view->current.count, 0u);
    EXPECT_EQ(view->in_frame, 0u);
}

TEST_F(FrameTest, FirstFrameIsFullThenUnchangedFramesArePartial) {
    open(PAGE, CSS);
    view_frame(view);
    view_frame(view);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].full);
    EXPECT_FALSE(frames[1].full);
    // Nothing changed, so the damage is empty, yet the callback still gets the whole display list.
    EXPECT_EQ(frames[1].damage.width, 0);
    EXPECT_EQ(frames[1].damage.height, 0);
    EXPECT_GT(frames[1].count, 0u);
    // The viewport is the client size in CSS pixels.
    EXPECT_FLOAT_EQ(doc->viewport_width, 200);
    // The last list is kept beside the new one for comparison; the same page gives the same count.
    EXPECT_EQ(view->previous.count, view->current.count);

    // Needs-layout and moved styles each force one full frame.
    node_invalidate(doc->root, UI_DIRTY_RELAYOUT);
    view_frame(view);
    // Stands for styles having moved in memory. The frame that sees the flag is full and clears
    // it, so the one after is partial again.
    doc->styles_compacted = 1;
    view_frame(view);
    view_frame(view);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_TRUE(frames[2].full);
    EXPECT_TRUE(frames[3].full);
    EXPECT_FALSE(frames[4].full);
    EXPECT_EQ(doc->styles_compacted, 0);
}

TEST_F(FrameTest, FullPaintSwitchSetEmptyMakesEveryFrameFull) {
    setenv("VARNIK_FULLPAINT", "", 1);
    open(PAGE, CSS);
    for (int i = 0; i < 3; ++i) view_frame(view);
    ASSERT_EQ(frames.size(), 3u);
    for (const Frame& f : frames) EXPECT_TRUE(f.full);
}

TEST_F(FrameTest, FrameLogWritesOneLinePerFrame) {
    setenv("VARNIK_FRAMELOG", "1", 1);
    open(PAGE, CSS);
    testing::internal::CaptureStderr();
    view_frame(view);
    view_frame(view);
    const std::string log = testing::internal::GetCapturedStderr();
    static const std::regex line(
        R"(\d+\.\d (FULL|part) \d+x\d+ n=\d+  layout \d+\.\d paint \d+\.\d diff \d+\.\d render \d+\.\d\n)");
    std::vector<std::string> kinds;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        kinds.push_back((*it)[1].str());
    EXPECT_EQ(kinds, (std::vector<std::string>{"FULL", "part"})) << log;
    // A full frame has no damage rectangle, and its size is logged as 0x0.
    EXPECT_NE(log.find(" FULL 0x0 n="), std::string::npos) << log;
}

TEST_F(FrameTest, ClearColourComesFromAnOpaqueRootOrBodyElseWhite) {
    // The root's colour is used if opaque, and the body's only if the root is fully transparent. A
    // half-transparent root gives white even above an opaque body, as the third row shows. With
    // composition the clear value is 0, fully transparent, whatever the page says.
    struct Case {
        const char* css;
        bool composition;
        uint32_t clear;
    } cases[] = {
        {"html { background: transparent } body { background: #112233 }", false, 0xFF112233},
        {"html { background: #445566 } body { background: #112233 }", false, 0xFF445566},
        {"html { background: rgba(0, 0, 255, 0.5) } body { background: #112233 }", false, 0xFFFFFFFF},
        {"body { background: rgba(0, 0, 255, 0.5) }", false, 0xFFFFFFFF},
        {"body { background: #112233 }", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        // Each case attaches anew with its own composition setting. On the first pass nothing is
        // attached yet, so detaching must accept that too.
        view_detach(view);
        frames.clear();
        open(PAGE, c.css, c.composition);
        view_frame(view);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].clear, c.clear);
    }
}

TEST_F(FrameTest, FrameRequestDuringAFrameDoesNotInvalidate) {
    open(PAGE, CSS);
    request_inside = true;
    const uint32_t before = view->host_window->invalidations;
    view_frame(view);
    // A request made inside the frame is only noted in the flag. Once the frame is over, the same
    // call invalidates the window once.
    EXPECT_EQ(view->host_window->invalidations, before);
    EXPECT_EQ(view->frame_requested, 1u);
    view_request_frame(doc, view);
    EXPECT_EQ(view->host_window->invalidations, before + 1);
}

TEST_F(FrameTest, TimersFollowTheDocument) {
    open(PAGE, CSS);
    // The frame carries the document's state over to the host's timers, so each change here needs
    // a view_frame before it shows.
    doc->tooltip_pending = 1;
    view_frame(view);
    EXPECT_EQ(view->host_window->tooltip_timer, 1);
    EXPECT_EQ(view->host_window->caret_timer, 0);
    EXPECT_EQ(view->host_window->animating, 0);
    doc->tooltip_pending = 0;
    view_frame(view);
    EXPECT_EQ(view->host_window->tooltip_timer, 0);
}

// A focused text field shows its caret and blinks it; a read-only one
// takes no typing and shows neither.
TEST_F(FrameTest, NoCaretInAReadOnlyField) {
    for (const bool readonly : {false, true}) {
        SCOPED_TRACE(readonly);
        if (readonly) {  // a view of its own
            // TearDown destroys whatever view holds, so the first view must be destroyed here
            // before the pointer is replaced.
            view_destroy(view);
            view = view_create();
            ASSERT_NE(view, nullptr);
            doc = view_document(view);
        }
        open(readonly ? "<input id=f readonly value=Tab>" : "<input id=f value=Tab>", "body { margin: 0 }");
        UiNode* field = get_element_by_id(doc, "f", 1);
        ASSERT_NE(field, nullptr);
        set_focus(doc, field);
        // Fixes the blink phase, so that the count of carets does not depend on time.
        doc->caret_blink_phase = 1;
        view_frame(view);
        EXPECT_EQ(view->host_window->caret_timer, readonly ? 0 : 1);
        int carets = 0;
        for (uint32_t i = 0; i < view->current.count; ++i) {
            const DisplayItem& item = view->current.items[i];
            // The caret is recognised as a visible fill one pixel wide; nothing else on this page
            // draws one.
            if (item.kind == UI_ITEM_FILL && item.fill.w == 1 && item.fill.color != 0) ++carets;
        }
        EXPECT_EQ(carets, readonly ? 0 : 1);
    }
}

}  // namespace
}  // namespace varnikui
