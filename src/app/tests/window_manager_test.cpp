// The frameless window under a real window manager, on a display of its own
// (the test moves the pointer).

#include "shell_gui.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// With a window manager, pressing on the empty title band and dragging moves
// the frameless window through the manager's own move.
TEST_F(ShellGui, DraggingTheTitleBandMovesTheWindow) {
  for (const char* tool : {"openbox", "xdotool", "xprop"})
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "needs " << tool;
  QProcess wm;
  wm.start("openbox", {"--sm-disable"});
  ASSERT_TRUE(wm.waitForStarted());
  // The window must be mapped under the manager, not before it took over.
  bool managing = false;
  for (int i = 0; i < 100 && !managing; ++i) {
    QProcess probe;
    probe.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    probe.waitForFinished(2000);
    managing = probe.readAllStandardOutput().contains("window id");
    if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(managing) << "openbox did not start";
  auto app = make_app();
  QPoint before, grab;
  std::thread driver;
  const auto started = Clock::now();
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed() && Clock::now() - started > std::chrono::milliseconds(300); },
             [&] {
               before = qt(*app)->framePosition();
               grab = qt(*app)->mapToGlobal(QPoint(500, 15));
               const std::string x = std::to_string(grab.x()), y = std::to_string(grab.y());
               const std::string x2 = std::to_string(grab.x() + 150), y2 = std::to_string(grab.y() + 80);
               driver = std::thread([=] {
                 std::system(("xdotool mousemove --sync " + x + " " + y + " mousedown 1 sleep 0.3 mousemove " + x2 +
                              " " + y2 + " sleep 0.3 mouseup 1")
                                 .c_str());
               });
               return true;
             },
             [&] { return qt(*app)->framePosition() != before && app->window && !QGuiApplication::mouseButtons(); }});
  if (driver.joinable()) driver.join();
  const QPoint moved = qt(*app)->framePosition() - before;
  EXPECT_NEAR(moved.x(), 150, 20);
  EXPECT_NEAR(moved.y(), 80, 20);
  wm.terminate();
  wm.waitForFinished(2000);
}

}  // namespace
}  // namespace quillmere
