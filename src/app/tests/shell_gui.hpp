#pragma once

// A fixture that runs the viewer's Qt loop through scripted steps and drives
// its window with synthesised keys and clicks.

#include <fstream>
#include <thread>

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/qt_shell.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere::testing_support {

class ShellGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "shell_gui_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    override_config_dir_for_tests(dir.path());
    set_current_language(0);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  void pages(const std::filesystem::path& folder, int n, int w = 64, int h = 48) {
    std::filesystem::create_directories(folder);
    const QColor colours[] = {Qt::red, Qt::blue, Qt::green, Qt::yellow, Qt::cyan, Qt::magenta};
    for (int i = 0; i < n; ++i) {
      QImage img(w, h, QImage::Format_RGB32);
      img.fill(colours[i % 6]);
      ASSERT_TRUE(img.save(QString::fromStdString((folder / ("p" + std::to_string(i + 1) + ".png")).string())));
    }
  }
  std::unique_ptr<App> make_app(Settings s = {}) {
    return std::make_unique<App>(AppInit{loop.make_proxy(), std::move(s)});
  }
  // Runs the loop through the steps; each is polled until it answers true.
  // Gives the loop's exit code, or -1 when the steps did not finish in time.
  int run(App& app, std::vector<std::function<bool()>> steps, bool exit_after = true) {
    std::size_t next = 0;
    bool timed_out = false;
    QTimer poll;
    poll.setInterval(15);
    bool placed = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // Away from the corner where other tests on the shared display read
      // back their own small windows.
      if (!placed && app.window) {
        if (QWindow* w = qt(app); w && place_window) w->setFramePosition(QPoint(620, 260));
        placed = true;
      }
      while (next < steps.size() && steps[next]()) ++next;
      if (next == steps.size() && exit_after) loop.exit();
    });
    QTimer::singleShot(0, &poll, [&poll] { poll.start(); });
    // Only a guard against a step that never comes: a loaded machine may take
    // many seconds to decode a large page. It goes with this call: a guard
    // left behind would end a later test's loop.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      timed_out = true;
      loop.exit();
    });
    guard.start(120000);
    const int code = loop.run(app);
    poll.stop();
    EXPECT_FALSE(timed_out) << "stuck at step " << next;
    return timed_out ? -1 : code;
  }
  static QWindow* qt(App& app) { return dynamic_cast<QWindow*>(app.window.get()); }
  static void key(QObject* to, int k, Qt::KeyboardModifiers m = Qt::NoModifier, bool repeat = false) {
    QKeyEvent press(QEvent::KeyPress, k, m, QString(), repeat);
    QCoreApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, k, m, QString(), repeat);
    QCoreApplication::sendEvent(to, &release);
  }
  static void click(QWindow* w, QPointF at, Qt::MouseButton b = Qt::LeftButton) {
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), b, b, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), b, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
  }
  static QMenu* open_menu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
  template <class T>
  static T* modal() {
    return qobject_cast<T*>(QApplication::activeModalWidget());
  }
  static QAction* action_named(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  TempDir dir;
  QtEventLoop loop;
  // Off for tests of where the window itself goes.
  bool place_window = true;
};

}  // namespace quillmere::testing_support
