#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/alloc.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "dom/images.hpp"
#include "text/measurer.hpp"
#include "window/view.hpp"

namespace varnikui {
namespace {

struct ViewTest : ::testing::Test {
    void SetUp() override {
        live_at_start = alloc_live_count();
        view = view_create();
        ASSERT_NE(view, nullptr);
        doc = view_document(view);
    }
    void TearDown() override {
        alloc_fail_at(0);
        view_destroy(view);
        EXPECT_EQ(alloc_live_count(), live_at_start);
    }
    UiView* view = nullptr;
    UiDocument* doc = nullptr;
    int64_t live_at_start = 0;
};

TEST_F(ViewTest, CreationInstallsTheBuiltInHooksAndDefaults) {
    EXPECT_EQ(view->visible, 1u);
    EXPECT_EQ(view->width, 320);
    EXPECT_EQ(view->height, 240);
    EXPECT_EQ(view->x, 0);
    EXPECT_EQ(view->host_window, nullptr);
    EXPECT_EQ(view->current.count, 0u);
    EXPECT_EQ(view->previous_valid, 0u);
    EXPECT_EQ(doc->measurer, fallback_text_measurer());
    EXPECT_EQ(doc->probe, default_image_probe());
    EXPECT_EQ(doc->request_frame_user, view);
    EXPECT_EQ(doc->clipboard_get, nullptr);
    EXPECT_EQ(doc->clipboard_set, nullptr);
    EXPECT_EQ(view_document(nullptr), nullptr);
    view_destroy(nullptr);
}

TEST(View, CreationSurvivesEveryAllocationFailure) {
    int64_t live = alloc_live_count();
    for (uint64_t n = 1;; ++n) {
        set_last_error("none");
        alloc_fail_at(n);
        UiView* view = view_create();
        alloc_fail_at(0);
        if (view) {
            view_destroy(view);
            break;
        }
        EXPECT_STREQ(last_error(), "out of memory") << n;
        EXPECT_EQ(alloc_live_count(), live) << n;
    }
    EXPECT_EQ(alloc_live_count(), live);
}

TEST_F(ViewTest, LoadersRefuseANullTextWithALength) {
    ASSERT_EQ(load_css(view, "p { color: red }", 16), UI_OK);
    EXPECT_EQ(doc->author_sheet->rule_count, 1u);
    EXPECT_EQ(load_css(view, nullptr, 0), UI_OK);  // the empty text
    EXPECT_EQ(doc->author_sheet->rule_count, 0u);

    using Loader = UiStatus (*)(UiView*, const char*, size_t);
    struct Case {
        Loader load;
        const char* message;
    };
    for (Case c : {Case{load_css, "load_css: bad argument"}, Case{load_html, "load_html: bad argument"}}) {
        set_last_error("none");
        EXPECT_EQ(c.load(view, nullptr, 5), UI_BAD_ARGUMENT);
        EXPECT_STREQ(last_error(), c.message);
        set_last_error("none");
        EXPECT_EQ(c.load(nullptr, "a", 1), UI_BAD_ARGUMENT);
        EXPECT_STREQ(last_error(), c.message);
    }
}

TEST_F(ViewTest, LoadHtmlReplacesTheContentAndAsksForAFrame) {
    const char html[] = "<p id=a>one</p>";
    view->frame_requested = 0;
    ASSERT_EQ(load_html(view, html, sizeof html - 1), UI_OK);
    EXPECT_EQ(view->frame_requested, 1u);
    ASSERT_NE(document_root(doc), nullptr);
    EXPECT_NE(get_element_by_id(doc, "a", 1), nullptr);
    ASSERT_EQ(load_html(view, nullptr, 0), UI_OK);
    EXPECT_EQ(get_element_by_id(doc, "a", 1), nullptr);
    EXPECT_NE(document_root(doc), nullptr);  // html, head and body are implied
}

TEST_F(ViewTest, FrameRequestsStampTheTimeOnlyOutsideAFrame) {
    doc->event_time = -1;
    view_request_frame(doc, view);
    EXPECT_EQ(view->frame_requested, 1u);
    EXPECT_GE(doc->event_time, 0);

    view->frame_requested = 0;
    view->in_frame = 1;
    doc->event_time = -1;
    node_invalidate(doc->document_node, UI_DIRTY_REPAINT);  // through the hook
    EXPECT_EQ(view->frame_requested, 1u);
    EXPECT_EQ(doc->event_time, -1);
    view->in_frame = 0;

    document_stamp_time(view);
    double stamped = doc->event_time;
    EXPECT_GE(stamped, 0);
    document_stamp_time(view);
    EXPECT_GE(doc->event_time, stamped);
    document_stamp_time(nullptr);
}

TEST_F(ViewTest, ViewportChangesRelayoutAndRestyleViewportUnits) {
    const char html[] = "<div></div>";
    ASSERT_EQ(load_html(view, html, sizeof html - 1), UI_OK);
    UiNode* root = document_root(doc);
    struct Case {
        float width, height;
        bool uses_viewport;
        bool restyle;
    };
    const float nan = std::nanf("");
    for (Case c : {Case{800, 600, true, true}, Case{800, 600, true, false}, Case{800, 500, true, true},
                   Case{640, 480, false, false}, Case{nan, 480, true, true}, Case{nan, 480, true, true}}) {
        doc->document_node->dirty = 0;
        root->dirty = 0;
        doc->needs_layout = 0;
        doc->styles_use_viewport = c.uses_viewport;
        view_set_viewport(view, c.width, c.height);
        EXPECT_TRUE(doc->document_node->dirty & UI_DIRTY_RELAYOUT);
        EXPECT_EQ(doc->needs_layout, 1);
        EXPECT_EQ((root->dirty & UI_DIRTY_RESTYLE) != 0, c.restyle) << c.width << "x" << c.height;
        EXPECT_EQ(doc->viewport_height, c.height);
    }
    view_set_viewport(nullptr, 1, 1);
}

TEST_F(ViewTest, AttachWithoutAWindowSystemLeavesTheViewDetached) {
    int not_a_window = 0;
    struct Case {
        UiView* view;
        void* parent;
        UiStatus status;
        const char* message;
    };
    for (Case c : {Case{view, nullptr, UI_BAD_ARGUMENT, "attach: bad argument"},
                   Case{nullptr, &not_a_window, UI_BAD_ARGUMENT, "attach: bad argument"},
                   Case{view, &not_a_window, UI_WINDOW_FAILED, "attach: parent is not a window"}}) {
        set_last_error("none");
        EXPECT_EQ(attach(c.view, c.parent), c.status);
        EXPECT_STREQ(last_error(), c.message);
    }
    EXPECT_EQ(view->host_window, nullptr);
    view_set_bounds(view, 5, 6, 0, 70);
    EXPECT_EQ(view->x, 5);
    EXPECT_EQ(view->width, 0);
    view_detach(view);
    view_detach(nullptr);
}

TEST(Clock, CountsMillisecondsForward) {
    double first = clock_ms();
    EXPECT_GE(first, 0);
    double previous = first;
    for (int i = 0; i < 1000; ++i) {
        double now = clock_ms();
        EXPECT_GE(now, previous);
        previous = now;
    }
}

}  // namespace
}  // namespace varnikui
