// Pages answering real window events: Qt's mouse, key and timer events sent
// to an attached view's child window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimerEvent>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dom/document.hpp"
#include "events/hit_test.hpp"
#include "layout/layout.hpp"
#include "varnikui/events.hpp"
#include "varnikui/view.hpp"
#include "window/host_window.hpp"
#include "window/qt_host.hpp"
#include "qt_test_app.hpp"
#include "window/qt_window.hpp"
#include "window/view.hpp"

namespace varnikui {
namespace {

// Fixed heights and no body margin stack the controls in rows that do not overlap, so a click at
// the centre of one cannot land on another.
constexpr const char* PAGE =
    "<body style='margin:0'>"
    "<input type=checkbox id=cb style='display:block;margin:0;width:20px;height:20px'>"
    "<button id=b1 style='display:block;height:20px'>one</button>"
    "<button id=b2 style='display:block;height:20px'>two</button>"
    "<select id=s style='display:block;width:80px;height:20px'><option>a</option><option>b</option>"
    "<option>c</option></select>"
    "<div id=tip title=hello style='height:20px'>tip</div></body>";

// Attaches PAGE to a hidden top level and sends Qt events straight to the child window. The top
// level is a member, so it outlives the view, which TearDown destroys first.
class InputWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
        qt_app();
        top = std::make_unique<QWindow>();
        top->resize(300, 300);
        view = view_create();
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(load_html(view, PAGE, std::strlen(PAGE)), UI_OK);
        view_set_bounds(view, 0, 0, 300, 300);
        ASSERT_EQ(attach(view, top.get()), UI_OK);
        doc = view->document;
        child = host_window_qwindow(view->host_window);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no view was made.
        if (view) view_destroy(view);
        QApplication::processEvents();
    }

    UiNode* by_id(const char* id) { return get_element_by_id(doc, id, std::strlen(id)); }
    // Brings the layout up to date before reading the rectangle, because an earlier event may have
    // changed the page, for example by opening the list. The result is used directly as a position
    // in the child window.
    QPointF centre(const UiNode* n) {
        document_ensure_layout(doc);
        UiRect r{};
        node_absolute_rect(&r, n);
        return QPointF(r.x + r.width / 2, r.y + r.height / 2);
    }
    // Qt reports the buttons held after the event: a press includes its own button, a release or a
    // plain move has none.
    void send_mouse(QEvent::Type type, const QPointF& at, Qt::MouseButton button) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
        QMouseEvent event(type, at, child->mapToGlobal(at), button, held, Qt::NoModifier);
        // sendEvent delivers before it returns, so callers can check the document straight away.
        QCoreApplication::sendEvent(child, &event);
    }
    void click(const QPointF& at) {
        send_mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        send_mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton);
    }
    // Sends press and release, as a real keyboard does, with the tab character as the text of
    // both.
    void tab() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
        QCoreApplication::sendEvent(child, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier, "\t");
        QCoreApplication::sendEvent(child, &release);
    }

    std::unique_ptr<QWindow> top;
    UiView* view = nullptr;
    UiDocument* doc = nullptr;
    QWindow* child = nullptr;
};

// Uses the event type as an index: 1 is click, 11 input and 12 change. The table ends there, so
// the handler must not be registered for types above 12.
void record(UiEvent* event, void* user) {
    static const char* names[] = {"", "click", "", "", "", "", "", "", "", "", "", "input", "change"};
    static_cast<std::vector<std::string>*>(user)->push_back(names[event->type]);
}

TEST_F(InputWindowTest, ClicksToggleACheckBoxAndTabMovesTheFocus) {
    std::vector<std::string> events;
    UiNode* cb = by_id("cb");
    for (const char* type : {"click", "input", "change"})
        ASSERT_EQ(on(cb, type, std::strlen(type), record, &events), UI_OK);
    click(centre(cb));
    // One click brings the three events in this order.
    EXPECT_EQ(events, (std::vector<std::string>{"click", "input", "change"}));
    EXPECT_TRUE(is_checked(cb));
    EXPECT_EQ(doc->focus, cb);

    // The check box took the focus when clicked, so the tabs go on from there in document order,
    // and the focus flag moves along.
    tab();
    EXPECT_EQ(doc->focus, by_id("b1"));
    EXPECT_TRUE(by_id("b1")->state & UI_STATE_FOCUS);
    EXPECT_FALSE(cb->state & UI_STATE_FOCUS);
    tab();
    EXPECT_EQ(doc->focus, by_id("b2"));
}

TEST_F(InputWindowTest, AClickOpensTheListAndAClickOnARowChooses) {
    UiNode* s = by_id("s");
    click(centre(s));
    ASSERT_NE(doc->select_popup, nullptr);
    EXPECT_EQ(doc->popup_select, s);
    // The popup's children are its rows in option order; the sibling of the first is option "b",
    // with index 1.
    UiNode* second = doc->select_popup->first_child->next_sibling;
    ASSERT_NE(second, nullptr);
    // The popup was created by the click above, and centre lays it out before the row's rectangle
    // is read.
    click(centre(second));
    EXPECT_EQ(doc->select_popup, nullptr);
    EXPECT_EQ(get_selected_index(s), 1u);
}

TEST_F(InputWindowTest, TheTooltipTimerShowsTheTitle) {
    HostWindow* host = view->host_window;
    // The timer is switched on by a frame, and frames are drawn once the window shows.
    top->show();
    ASSERT_TRUE(spin_until([&] { return host_window_frame_count(host) >= 1; }));
    QApplication::processEvents();
    send_mouse(QEvent::MouseMove, centre(by_id("tip")), Qt::NoButton);
    EXPECT_EQ(doc->tooltip_pending, 1);
    QtHost* qt = qt_host(host);
    // The frame the new target asked for switches the timer on; the test
    // fires it rather than waiting out the delay.
    ASSERT_TRUE(spin_until([&] { return qt->tooltip_timer.isActive() || doc->tooltip; }));
    // If the real timer fired during the wait, the tooltip is already there and the timer must not
    // be fired again.
    if (!doc->tooltip) {
        // Carries the running timer's own id, by which a handler can tell timers apart, and goes
        // to the host object that holds them.
        QTimerEvent fired(qt->tooltip_timer.timerId());
        QCoreApplication::sendEvent(qt, &fired);
    }
    ASSERT_NE(doc->tooltip, nullptr);
    // Showing the tooltip also stops the timer, so it fires once per hover.
    EXPECT_FALSE(qt->tooltip_timer.isActive());
    size_t length = 0;
    const char* text = get_text_content(doc->tooltip, &length);
    EXPECT_EQ(std::string(text, length), "hello");
}

}  // namespace
}  // namespace varnikui
