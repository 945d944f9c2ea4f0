// A transition on an attached view: the pacer brings frames while it runs and
// none once it has ended. Frames are counted from the frame log when the
// view is quiet; nothing here depends on how fast they come.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>

#include "dom/document.hpp"
#include "style/computed_style.hpp"
#include "varnikui/varnikui.hpp"
#include "varnikui/view.hpp"
#include "window/frame_pacer.hpp"
#include "window/host_window.hpp"
#include "window/qt_window.hpp"
#include "window/view.hpp"

namespace varnikui {
namespace {

void ensure_app() {
    static int argc = 1;
    static char name[] = "varnikui_window_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// The limit only ends a test that failed.
bool spin_until(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

size_t frame_log_lines(const std::string& log) {
    static const std::regex line(R"(\d+\.\d (FULL|part) \d+x\d+ n=\d+  layout [^\n]*\n)");
    return static_cast<size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
}

TEST(AnimationFrames, ATransitionDrawsWhileItRunsAndStopsWhenItEnds) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    ensure_app();
    setenv("VARNIK_FRAMELOG", "", 1);
    frame_environment_reset();
    testing::internal::CaptureStderr();

    auto top = std::make_unique<QWindow>();
    top->resize(200, 120);
    std::unique_ptr<UiView, void (*)(UiView*)> view(view_create(), view_destroy);
    const char html[] = "<body><div id=a>fading</div></body>";
    const char css[] = "body { margin: 0; background: #fff } #a { height: 40px; background: #235; "
                       "transition: opacity 200ms linear } #a.off { opacity: 0 }";
    ASSERT_EQ(load_css(view.get(), css, sizeof css - 1), UI_OK);
    ASSERT_EQ(load_html(view.get(), html, sizeof html - 1), UI_OK);
    view_set_bounds(view.get(), 0, 0, 200, 120);
    ASSERT_EQ(attach(view.get(), top.get()), UI_OK);
    HostWindow* host = view->host_window;
    top->show();
    ASSERT_TRUE(spin_until([&] { return host_window_frame_count(host) >= 1; }));
    QApplication::processEvents();
    const uint32_t before = host_window_frame_count(host);

    UiNode* a = get_element_by_id(view->document, "a", 1);
    ASSERT_NE(a, nullptr);
    document_stamp_time(view.get());
    ASSERT_EQ(class_add(a, "off", 3), UI_OK);
    // The first frame starts the transition and raises the flag; only the
    // pacer brings the ones after it, until one has written the final value,
    // dropped the entry and lowered the flag.
    ASSERT_TRUE(spin_until(
        [&] { return host_window_frame_count(host) >= before + 2 && !host->animating && !a->animation; }));
    EXPECT_FLOAT_EQ(a->style->opacity, 0);
    const uint32_t at_end = host_window_frame_count(host);

    // Quiet: whatever was queued has run, and it drew nothing more.
    const FramePacer* pacer = host_window_pacer(host);
    const unsigned ticks = pacer ? pacer->ticks() : 0;
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_EQ(host_window_frame_count(host), at_end);
    if (pacer) {
        EXPECT_EQ(pacer->ticks(), ticks);
    }

    view.reset();  // joins the pacer
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("VARNIK_FRAMELOG");
    frame_environment_reset();
    EXPECT_EQ(frame_log_lines(log), at_end) << log;
    EXPECT_GE(frame_log_lines(log) - before, 2u) << log;
}

}  // namespace
}  // namespace varnikui
