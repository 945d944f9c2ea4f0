#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace quillmere::test {

// One offscreen application for the whole binary, made on first use so
// that listing the tests needs no display.
inline QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done` or about two seconds passed.
inline bool spin_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace quillmere::test
