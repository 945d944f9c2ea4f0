// The one QApplication of a window test binary, and running its event loop
// until a condition holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace varnikui {

inline QApplication* qt_app() {
    static int argc = 1;
    static char name[] = "varnikui_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Runs the event loop until done; the limit only ends a test that failed.
inline bool spin_until(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace varnikui
