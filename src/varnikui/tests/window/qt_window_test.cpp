/*
 * Tests the Qt window backend against a real display: translation of keys, cursors, clipboard and
 * edit menu, then attached views with their child windows, focus, timers and frames. The usual
 * path is make_top_level, make_view, attach, then events sent to the child or the top level and a
 * look at the document or the host window. Sent events act at once, while focus changes and frames
 * need the event loop, so those tests wait with spin_until. Without DISPLAY the tests are skipped.
 */
#include "window/qt_window.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QPixmap>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "css/keywords.hpp"
#include "varnikui/events.hpp"
#include "varnikui/view.hpp"
#include "dom/document.hpp"
#include "window/frame_pacer.hpp"
#include "window/host_renderer.hpp"
#include "window/host_window.hpp"
#include "window/qt_host.hpp"
#include "qt_test_app.hpp"
#include "window/view.hpp"

namespace varnikui {
namespace {

// Owns the views of a test. Members are destroyed after the test body's locals, so a top level
// made in the body usually goes before its views, and view_destroy must cope with a child window
// that is already gone.
class QtWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
        qt_app();
        // The tests read Qt's own host object through qt_host, which needs Qt to be the window
        // system in use.
        ASSERT_EQ(window_system(), qt_window_system());
    }

    // Returns a pointer the fixture still owns. The view is stored before the page loads, so it is
    // freed even if loading fails. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    UiView* make_view(const char* html = "<body><p>Hello</p></body>") {
        UiView* view = view_create();
        views.emplace_back(view, view_destroy);
        EXPECT_EQ(load_html(view, html, std::strlen(html)), UI_OK);
        return view;
    }

    // The window is owned by the caller and stays hidden; tests that need frames on the screen
    // must show it.
    std::unique_ptr<QWindow> make_top_level(int width = 240, int height = 160) {
        auto top = std::make_unique<QWindow>();
        top->resize(width, height);
        return top;
    }

    std::vector<std::unique_ptr<UiView, void (*)(UiView*)>> views;
};

// Builds a key press with the native fields translate_key reads. On X11 the scan code is the X key
// code, and bit 1 of the native modifiers is Shift.
QKeyEvent key_event(int key, Qt::KeyboardModifiers modifiers, const QString& text, quint32 scan_code = 0,
                    quint32 native_modifiers = 0) {
    return QKeyEvent(QEvent::KeyPress, key, modifiers, scan_code, 0, native_modifiers, text);
}

TEST_F(QtWindowTest, KeysTranslateToTheUnshiftedKey) {
    // The wanted value is a UI_KEY constant or the character code of the key without Shift, with
    // letters in upper case. Key code 10 with Shift gives 49, "1"; the same event without a key
    // code leaves only Qt's key and gives 33, "!". Keypad Enter and Backtab fold into Enter and
    // Tab.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        quint32 scan_code;  // X key code
        quint32 native_modifiers;
        int32_t want;
    } cases[] = {
        // Shift+1 names the key, not the "!" it types.
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", 10, 1, 49},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", 0, 0, 33},  // no native key code
        {Qt::Key_F12, {}, "", 96, 0, UI_KEY_F12},
        {Qt::Key_F1, {}, "", 67, 0, UI_KEY_F1},
        {Qt::Key_Meta, Qt::MetaModifier, "", 133, 0, UI_KEY_META},
        {Qt::Key_Super_L, {}, "", 133, 0, UI_KEY_META},
        {Qt::Key_A, Qt::ShiftModifier, "A", 38, 1, 65},
        {Qt::Key_Backtab, Qt::ShiftModifier, "", 23, 1, UI_KEY_TAB},
        {Qt::Key_Enter, {}, "\r", 104, 0, UI_KEY_ENTER},
        {Qt::Key_Space, {}, " ", 65, 0, UI_KEY_SPACE},
        {Qt::Key_Colon, Qt::ShiftModifier, ":", 47, 1, ';'},
        {Qt::Key_unknown, {}, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const QKeyEvent event = key_event(c.key, c.modifiers, c.text, c.scan_code, c.native_modifiers);
        EXPECT_EQ(translate_key(event), c.want) << c.key;
    }
    // Shift, Control, Alt and Meta take one bit each, 1 + 2 + 4 + 8 = 15. Group switch and keypad
    // have no bit and are dropped.
    EXPECT_EQ(current_modifiers(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier), 15u);
    EXPECT_EQ(current_modifiers(Qt::GroupSwitchModifier | Qt::KeypadModifier), 0u);
    EXPECT_EQ(current_modifiers(Qt::AltModifier), UI_MOD_ALT);
}

TEST_F(QtWindowTest, KeyTextBecomesTypedCodePoints) {
    // Separates what a key types into a field from the character its keydown reports. Alt+A types
    // nothing but still reports "a". Control characters give neither, while Control with Alt
    // counts as AltGr and types the euro sign. Text of two characters is typed whole, and the
    // keydown reports the first.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::vector<uint32_t> typed;
        uint32_t keydown_character;
    } cases[] = {
        {Qt::Key_unknown, {}, QString::fromUtf8("\xF0\x9F\x98\x80"), {0x1F600}, 0x1F600},  // a surrogate pair
        {Qt::Key_Backspace, {}, "\b", {}, 0},
        {Qt::Key_Return, {}, "\r", {}, 0},
        {Qt::Key_Delete, {}, QString(QChar(127)), {}, 0},
        {Qt::Key_A, Qt::AltModifier, "a", {}, 'a'},  // swallowed, as a menu shortcut
        {Qt::Key_A, Qt::ControlModifier, QString(QChar(1)), {}, 0},
        {Qt::Key_At, Qt::GroupSwitchModifier, "@", {'@'}, '@'},  // AltGr types
        {Qt::Key_E, Qt::ControlModifier | Qt::AltModifier, QString::fromUtf8("\xE2\x82\xAC"), {0x20AC}, 0x20AC},
        {Qt::Key_Dead_Acute, {}, QString::fromUtf8("\xC2\xB4"), {}, 0},
        {Qt::Key_B, {}, "ab", {'a', 'b'}, 'a'},
    };
    for (const Case& c : cases) {
        const QKeyEvent event = key_event(c.key, c.modifiers, c.text);
        uint32_t out[8];
        // Writes at most eight code points and returns how many; a surrogate pair takes one place,
        // not two.
        const size_t n = typed_characters(event, out, 8);
        EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.typed) << c.text.toStdString();
        EXPECT_EQ(key_character(event), c.keydown_character) << c.text.toStdString();
    }
}

TEST_F(QtWindowTest, CursorKeywordsMapToQtShapes) {
    // A keyword without a shape of its own falls back to the arrow, as the context-menu row shows.
    struct Case {
        uint16_t keyword;
        Qt::CursorShape shape;
    } cases[] = {
        {KW_NONE, Qt::BlankCursor},          {KW_COL_RESIZE, Qt::SizeHorCursor}, {KW_ROW_RESIZE, Qt::SizeVerCursor},
        {KW_NESW_RESIZE, Qt::SizeBDiagCursor}, {KW_NWSE_RESIZE, Qt::SizeFDiagCursor}, {KW_GRABBING, Qt::SizeAllCursor},
        {KW_POINTER, Qt::PointingHandCursor}, {KW_WAIT, Qt::WaitCursor},       {KW_PROGRESS, Qt::BusyCursor},
        {KW_HELP, Qt::WhatsThisCursor},      {KW_CELL, Qt::CrossCursor},         {KW_NOT_ALLOWED, Qt::ForbiddenCursor},
        {KW_VERTICAL_TEXT, Qt::IBeamCursor}, {KW_AUTO, Qt::ArrowCursor},         {KW_DEFAULT, Qt::ArrowCursor},
        {KW_CONTEXT_MENU, Qt::ArrowCursor},
    };
    for (const Case& c : cases) EXPECT_EQ(cursor_for_keyword(c.keyword), c.shape) << c.keyword;
}

TEST_F(QtWindowTest, ViewsUseTheSystemClipboard) {
    UiView* view = make_view();
    UiDocument* doc = view->document;
    // The callbacks are in place once the view is created; no window has to be attached.
    ASSERT_EQ(doc->clipboard_get, clipboard_get_text);
    ASSERT_EQ(doc->clipboard_set, clipboard_set_text);
    // Holds a two-byte and a four-byte character, so the text must survive the way to Qt's UTF-16
    // and back.
    const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80";
    ASSERT_NE(doc->clipboard_set(doc->clipboard_user, text.data(), text.size()), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(text));
    char* got = nullptr;
    size_t length = 0;
    ASSERT_EQ(doc->clipboard_get(doc->clipboard_user, &got, &length), 1);
    EXPECT_EQ(std::string(got, length), text);
    // The buffer has a terminating zero that the length does not count.
    EXPECT_EQ(got[length], '\0');
    // The text is a fresh allocation that belongs to the caller.
    ui_free(got);
    QGuiApplication::clipboard()->clear();
    // An empty clipboard answers 0 and hands out nothing to free.
    EXPECT_EQ(doc->clipboard_get(doc->clipboard_user, &got, &length), 0);
}

// Writes a menu as one string per row, "label=command", with "-" for a separator, so that order,
// text and command are compared together.
std::vector<std::string> menu_texts(const QMenu* menu) {
    std::vector<std::string> texts;
    for (const QAction* a : menu->actions())
        texts.push_back(a->isSeparator() ? "-" : a->text().toStdString() + "=" + std::to_string(a->data().toInt()));
    return texts;
}

TEST_F(QtWindowTest, EditMenuHoldsOnlyEnabledCommandsWithSeparatorsBetween) {
    // The numbers are command ids, and a separator stands only between groups that have a row.
    // Undo with Select All leaves the middle group empty and gives one separator, not two. Command
    // 7 enabled alone gives no menu at all.
    struct Case {
        std::vector<int> enabled;
        std::vector<std::string> texts;  // empty: no menu
    } cases[] = {
        {{3}, {"&Copy=3"}},
        {{}, {}},
        {{7}, {}},  // redo has no row
        {{1, 6}, {"&Undo=1", "-", "Select &All=6"}},
        {{2, 4}, {"Cu&t=2", "&Paste=4"}},
        {{1, 2, 3, 4, 5, 6},
         {"&Undo=1", "-", "Cu&t=2", "&Copy=3", "&Paste=4", "&Delete=5", "-", "Select &All=6"}},
    };
    for (const Case& c : cases) {
        // The flags are indexed by command id, so slot 0 stays unused.
        uint8_t flags[8] = {};
        for (int command : c.enabled) flags[command] = 1;
        // The caller owns the menu, and null means that no row was enabled.
        std::unique_ptr<QMenu> menu(build_edit_menu(flags));
        if (c.texts.empty()) {
            EXPECT_EQ(menu, nullptr);
            continue;
        }
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu_texts(menu.get()), c.texts);
    }
}

// The labels come from the host's text table; a key it lacks, or answers
// with the key itself, keeps the English label.
TEST_F(QtWindowTest, EditMenuLabelsComeFromTheHostsTexts) {
    // The lambda captures nothing because it has to convert to a plain function pointer. It
    // returns literals, which stay valid after the call. Paste gets null and Undo its own key, the
    // two ways of having no translation.
    set_text_lookup([](const char* key, size_t length, size_t* out) -> const char* {
        const std::string k(key, length);
        const char* text = k == "edit.copy" ? "Kopieren" : k == "edit.selectAll" ? "すべて選択"
                           : k == "edit.undo"                                    ? "edit.undo"
                                                                                  : nullptr;
        *out = text ? std::strlen(text) : 0;
        return text;
    });
    // Enables commands 1, 3, 4 and 6.
    uint8_t flags[8] = {0, 1, 0, 1, 1, 0, 1, 0};
    std::unique_ptr<QMenu> menu(build_edit_menu(flags));
    // The lookup is global, so it is removed before the first check that could end the test early.
    set_text_lookup(nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu_texts(menu.get()),
              (std::vector<std::string>{"&Undo=1", "-", "Kopieren=3", "&Paste=4", "-", "すべて選択=6"}));
}

TEST_F(QtWindowTest, AttachAnswersByItsParentAndSizesTheChildWindow) {
    auto top = make_top_level();
    UiView* view = make_view();
    // The parent is passed as an untyped pointer; the address of an int must be refused with an
    // error and leave no host window behind.
    int not_a_window = 0;
    EXPECT_EQ(attach(view, nullptr), UI_BAD_ARGUMENT);
    EXPECT_STREQ(last_error(), "attach: bad argument");
    EXPECT_EQ(attach(view, &not_a_window), UI_WINDOW_FAILED);
    EXPECT_STREQ(last_error(), "attach: parent is not a window");
    EXPECT_EQ(view->host_window, nullptr);

    // Bounds may be set before attaching and are used when the child is made. The width of 0
    // becomes 1, the smallest the child gets.
    view_set_bounds(view, 10, 20, 0, 70);
    ASSERT_EQ(attach(view, top.get()), UI_OK);
    // A second attach is refused and leaves the first one in force.
    EXPECT_EQ(attach(view, top.get()), UI_ALREADY_ATTACHED);
    EXPECT_STREQ(last_error(), "attach: already attached");
    QWindow* child = host_window_qwindow(view->host_window);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent(), top.get());
    EXPECT_TRUE(child->isVisible());
    const qreal dpr = child->devicePixelRatio();
    // Bounds are device pixels while Qt's geometry is in logical ones. At a ratio of 2 the child
    // is at (5, 10) with size 1 by 35.
    EXPECT_EQ(child->geometry(), QRect(qRound(10 / dpr), qRound(20 / dpr), 1, qRound(70 / dpr)));

    // The document lays out at the child's size in CSS px.
    view_set_bounds(view, 0, 0, 200, 100);
    EXPECT_EQ(child->size(), QSize(qRound(200 / dpr), qRound(100 / dpr)));
    // The viewport follows the child's rounded size, not the bounds asked for. At a ratio of 1.5,
    // 200 / 1.5 rounds to 133, and the page is 133 CSS pixels wide.
    EXPECT_FLOAT_EQ(view->document->viewport_width, static_cast<float>(qRound(200 / dpr) * dpr / dpr));

    // Detaching and attaching again makes a new child window.
    view_detach(view);
    EXPECT_EQ(view->host_window, nullptr);
    ASSERT_EQ(attach(view, top.get()), UI_OK);
    EXPECT_NE(host_window_qwindow(view->host_window), nullptr);
}

// Every input call is stamped with the document time first, so the stamp
// shows which window events reach the document.
TEST_F(QtWindowTest, WindowInputReachesTheDocument) {
    auto top = make_top_level();
    UiView* view = make_view();
    view_set_bounds(view, 0, 0, 100, 80);
    ASSERT_EQ(attach(view, top.get()), UI_OK);
    QWindow* child = host_window_qwindow(view->host_window);
    const QPointF at(10, 10);
    const QPointF global = child->mapToGlobal(at);
    // Each event is built just before it is sent. The rows that must not reach the document are a
    // double click of the middle button, the back button, a purely horizontal wheel step and a
    // release that comes from auto-repeat.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QEvent>()> make;
        bool reaches;
    } cases[] = {
        {"move", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier); }, true},
        {"press", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier); }, true},
        {"release", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, at, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier); }, true},
        {"double", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier); }, true},
        {"middle double", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonDblClick, at, global, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier); }, false},
        {"back button", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, global, Qt::BackButton, Qt::BackButton, Qt::NoModifier); }, false},
        {"wheel", [&] { return std::make_unique<QWheelEvent>(at, global, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false); }, true},
        {"horizontal wheel", [&] { return std::make_unique<QWheelEvent>(at, global, QPoint(), QPoint(120, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false); }, false},
        {"leave", [&] { return std::make_unique<QEvent>(QEvent::Leave); }, true},
        {"key press", [&] { return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"); }, true},
        {"key release", [&] { return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"); }, true},
        {"repeated release", [&] { return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a", true); }, false},
    };
    for (const Case& c : cases) {
        // A stamped time is never negative here, so any value from 0 up shows that this event got
        // through and not an earlier one.
        view->document->event_time = -1;
        std::unique_ptr<QEvent> event = c.make();
        QCoreApplication::sendEvent(child, event.get());
        EXPECT_EQ(view->document->event_time >= 0, c.reaches) << c.name;
    }
    // Runs whatever the events queued while the view and its parent still exist.
    QApplication::processEvents();
}

TEST_F(QtWindowTest, AnEmptyClientAreaDrawsNothingAndMakesNoRenderer) {
    auto top = make_top_level();
    UiView* view = make_view();
    ASSERT_EQ(attach(view, top.get()), UI_OK);
    QWindow* child = host_window_qwindow(view->host_window);
    // Sent by hand, because view_set_bounds never makes the child smaller than one pixel.
    QResizeEvent empty(QSize(0, 0), child->size());
    QCoreApplication::sendEvent(child, &empty);
    EXPECT_EQ(view->host_window->client_width, 0);
    view_frame(view);
    // The renderer is made by the first frame that has an area to draw, so the frame on the empty
    // one must leave it null.
    EXPECT_EQ(qt_host(view->host_window)->renderer, nullptr);
    view_set_bounds(view, 0, 0, 50, 40);
    view_frame(view);
    EXPECT_NE(qt_host(view->host_window)->renderer, nullptr);
}

TEST_F(QtWindowTest, ViewsOfOneTopLevelShareOneHookThatReportsActivation) {
    auto top = make_top_level();
    UiView* first = make_view();
    UiView* second = make_view();
    ASSERT_EQ(attach(first, top.get()), UI_OK);
    ASSERT_EQ(attach(second, top.get()), UI_OK);
    // Both views are counted on one hook, kept per top level.
    EXPECT_EQ(root_hook_host_count(top.get()), 2u);

    const char inactive[] = "ui-window-inactive";
    // The page learns of the state through a class on its root element, present while the window
    // is inactive.
    auto inactive_in = [&](UiView* v) { return class_has(document_root(v->document), inactive, sizeof inactive - 1) != 0; };
    for (bool active : {true, false, true, false}) {
        QEvent change(active ? QEvent::WindowActivate : QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(top.get(), &change);
        // The change is not expected as soon as sendEvent returns: the loop has to run before both
        // roots show it.
        EXPECT_TRUE(spin_until([&] { return inactive_in(first) != active && inactive_in(second) != active; }))
            << active;
    }

    view_detach(first);
    // The hook stays for the view that is left and goes with the last one.
    EXPECT_EQ(root_hook_host_count(top.get()), 1u);
    view_detach(second);
    EXPECT_EQ(root_hook_host_count(top.get()), 0u);
    // A new view on the same top level hooks it again.
    ASSERT_EQ(attach(first, top.get()), UI_OK);
    EXPECT_EQ(root_hook_host_count(top.get()), 1u);
}

// A window manager focuses the top level on every click; the view then takes
// the keyboard back. Neither step is a deactivation of the page.
TEST_F(QtWindowTest, FocusGoingThroughTheTopLevelToItsViewIsNoDeactivation) {
    auto top = make_top_level();
    UiView* view = make_view();
    ASSERT_EQ(attach(view, top.get()), UI_OK);
    view_set_bounds(view, 0, 0, 200, 120);
    QWindow* child = host_window_qwindow(view->host_window);
    ASSERT_NE(child, nullptr);
    // Collects each window that receives the focus, so a round can prove that it went through the
    // top level and ended at the child.
    std::vector<QWindow*> path;
    QObject::connect(qt_app(), &QGuiApplication::focusWindowChanged, top.get(),
                     [&](QWindow* w) { path.push_back(w); });
    top->show();
    top->requestActivate();
    // The top level hands the keyboard to its view.
    ASSERT_TRUE(spin_until([&] { return QGuiApplication::focusWindow() == child; }));
    const char inactive[] = "ui-window-inactive";
    UiNode* root = document_root(view->document);
    ASSERT_TRUE(spin_until([&] { return class_has(root, inactive, sizeof inactive - 1) == 0; }));

    // The comparison in the handler is 0 or 1 and serves as the index: 0 counts activations, 1
    // deactivations.
    int changes[2] = {0, 0};  // activate, deactivate
    const auto count = [](UiEvent* e, void* user) { ++static_cast<int*>(user)[e->type == UI_EVENT_DEACTIVATE]; };
    // Registered only after the first activation has settled, so that one is not counted.
    ASSERT_EQ(on(root, "activate", 8, count, changes), UI_OK);
    ASSERT_EQ(on(root, "deactivate", 10, count, changes), UI_OK);
    for (int round = 0; round < 2; ++round) {
        path.clear();
        top->requestActivate();
        // Waits for the whole detour. Looking only for focus on the child would pass at once,
        // since the child has it when the round starts.
        EXPECT_TRUE(spin_until([&] { return path.size() >= 2 && path.front() == top.get() && path.back() == child; }))
            << round;
        bool drained = false;
        // A queued call runs after those already posted at the same priority. Once drained is set,
        // a deactivation posted during the detour has had its turn, and the zeros below mean
        // something.
        QMetaObject::invokeMethod(qt_app(), [&] { drained = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(spin_until([&] { return drained; }));
    }
    EXPECT_EQ(changes[0], 0);
    EXPECT_EQ(changes[1], 0);
    // The class is checked as well as the events, since the page could be marked inactive without
    // either handler running.
    EXPECT_EQ(class_has(root, inactive, sizeof inactive - 1), 0);
}

TEST_F(QtWindowTest, AParentDeletedFirstLeavesAnInertRecord) {
    auto top = make_top_level();
    UiView* view = make_view();
    ASSERT_EQ(attach(view, top.get()), UI_OK);
    top->show();
    ASSERT_TRUE(spin_until([&] { return host_window_frame_count(view->host_window) >= 1; }));
    // Kept only to ask for the hook count after the window is gone; the test does not read through
    // it.
    QWindow* raw = top.get();
    // Qt deletes child windows with their parent, so the view loses its window without a detach.
    top.reset();
    // The host window record belongs to the view and survives, now without a Qt window, and the
    // hook has dropped its entry for this parent.
    ASSERT_NE(view->host_window, nullptr);
    EXPECT_EQ(host_window_qwindow(view->host_window), nullptr);
    EXPECT_EQ(root_hook_host_count(raw), 0u);
    // Every operation finds no window and does nothing.
    view_set_bounds(view, 1, 2, 30, 40);
    view_focus(view);
    view_update_viewport(view);
    host_window_invalidate(view->host_window);
    view_frame(view);
    QApplication::processEvents();
    // Destroying the view must work on such a record, and happens here so that a failure belongs
    // to this test.
    views.clear();  // view_destroy frees the record
}

TEST_F(QtWindowTest, AnUnseenWindowAnimatesOnTheFrameTimerInsteadOfThePacer) {
    auto top = make_top_level();  // never shown: the child is not exposed
    UiView* view = make_view();
    ASSERT_EQ(attach(view, top.get()), UI_OK);
    HostWindow* host = view->host_window;
    QtHost* qt = qt_host(host);
    // Raising the flag alone starts nothing that is checked here; host_window_schedule_frames then
    // chooses between the pacer and the timer.
    host_window_set_animating(host, 1, 0);
    host_window_schedule_frames(host);
    // The host's flag and Qt's timer are checked side by side because they must agree. The pacer
    // has not ticked, so the timer alone drives the frames.
    EXPECT_EQ(host->frame_timer, 1);
    EXPECT_TRUE(qt->frame_timer.isActive());
    EXPECT_EQ(host_window_pacer(host)->ticks(), 0u);
    // Lowering the flag stops the timer directly, with no second call to schedule.
    host_window_set_animating(host, 0, 0);
    EXPECT_EQ(host->frame_timer, 0);
    EXPECT_FALSE(qt->frame_timer.isActive());
    // The caret and tooltip timers follow their flags the same way.
    host_window_set_caret_timer(host, 1);
    host_window_set_tooltip_timer(host, 1);
    EXPECT_TRUE(qt->caret_timer.isActive());
    EXPECT_TRUE(qt->tooltip_timer.isActive());
    host_window_set_caret_timer(host, 0);
    // Stopping the caret timer leaves the tooltip timer running: each has its own.
    EXPECT_FALSE(qt->caret_timer.isActive());
    EXPECT_TRUE(qt->tooltip_timer.isActive());
}

// "FULL 0x0", "part 12x8", ... of the frame-log lines; other lines are skipped.
std::vector<std::string> frame_kinds(const std::string& log) {
    std::vector<std::string> kinds;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string t0, kind, size, count;
        // A line with fewer than four words cannot be a frame line.
        if (!(words >> t0 >> kind >> size >> count)) continue;
        // Searching from position 0 only makes rfind a test for the prefix. "3.1 part 12x8 n=4"
        // gives "part 12x8".
        if ((kind == "FULL" || kind == "part") && count.rfind("n=", 0) == 0) kinds.push_back(kind + " " + size);
    }
    return kinds;
}

TEST_F(QtWindowTest, FramesComeOnInvalidationAndFromThePacerWhileAnimating) {
    // The variable, the reset and the capture all come before the view is attached, so that the
    // first frame is already logged and the counts at the end can match.
    setenv("VARNIK_FRAMELOG", "", 1);
    frame_environment_reset();
    testing::internal::CaptureStderr();
    auto top = make_top_level(200, 120);
    UiView* view = make_view("<body style='background: #123456'><p>Paced</p></body>");
    view_set_bounds(view, 0, 0, 200, 120);
    ASSERT_EQ(attach(view, top.get()), UI_OK);
    HostWindow* host = view->host_window;
    top->show();
    ASSERT_TRUE(spin_until([&] { return host_window_frame_count(host) >= 1; }));
    // The frame reached the screen: the X server holds the page's colour.
    QWindow* child = host_window_qwindow(host);
    EXPECT_TRUE(spin_until([&] {
        // Reads the pixels back from the screen. The point (5, 5) lies in the body's default
        // margin, clear of the text, and the mask drops the alpha bits.
        const QImage shot = child->screen()->grabWindow(child->winId()).toImage();
        return !shot.isNull() && (shot.pixel(5, 5) & 0xFFFFFFu) == 0x123456u;
    }));
    // Let the showing settle: every expose it brings has painted.
    QApplication::processEvents();
    // Frames up to here vary with how the window is shown, so the checks that follow count from
    // this number.
    const uint32_t shown = host_window_frame_count(host);

    host_window_invalidate(host);
    ASSERT_TRUE(spin_until([&] { return host_window_frame_count(host) == shown + 1; }));

    // The pacer ticks while the flag stays up; the engine's frame lowers it
    // again when no animation runs.
    const FramePacer* pacer = host_window_pacer(host);
    ASSERT_NE(pacer, nullptr);
    ASSERT_TRUE(pacer->running());
    // The flag is raised anew in each round, because the frame that the tick brings lowers it.
    // Both counters must grow: a tick without a frame, or a frame without a tick, is not enough.
    for (int i = 0; i < 3; ++i) {
        const uint32_t before = host_window_frame_count(host);
        const unsigned ticks = pacer->ticks();
        host_window_set_animating(host, 1, 0);
        host_window_schedule_frames(host);
        ASSERT_TRUE(spin_until([&] { return pacer->ticks() > ticks && host_window_frame_count(host) > before; }));
    }
    host_window_set_animating(host, 0, 0);
    host_window_schedule_frames(host);
    // With the flag down, neither ticks nor frames may grow while the queue is emptied.
    const unsigned ticks = pacer->ticks();
    const uint32_t frames = host_window_frame_count(host);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(pacer->ticks(), ticks);
    EXPECT_EQ(host_window_frame_count(host), frames);

    // Must come before the captured text is read, so that no later frame can be missing from the
    // log.
    views.clear();  // joins the pacer
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("VARNIK_FRAMELOG");
    frame_environment_reset();
    const std::vector<std::string> kinds = frame_kinds(log);
    ASSERT_GE(kinds.size(), 2u) << log;
    EXPECT_EQ(kinds[0], "FULL 0x0") << log;
    // Frames 0 to shown - 1 were drawn while the window appeared, so index shown is the one asked
    // for by the invalidation. Nothing on the page had changed, hence a partial frame with no
    // damage.
    EXPECT_EQ(kinds[shown], "part 0x0") << log;
    // One line per frame, no more and no fewer.
    EXPECT_EQ(kinds.size(), frames) << log;
}

}  // namespace
}  // namespace varnikui
