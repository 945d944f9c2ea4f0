// The frameless window under a real window manager, on a display of its own
// (the test moves the pointer).

#include "shell_gui.hpp"
#include "wm_ready.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// With a window manager, pressing on the empty title band and dragging moves
// the frameless window through the manager's own move.
TEST_F(ShellGui, DraggingTheTitleBandMovesTheWindow) {
  for (const char* tool : {"openbox", "xdotool"})
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "needs " << tool;
  QProcess wm;
  wm.start("openbox", {"--sm-disable"});
  ASSERT_TRUE(wm.waitForStarted());
  // The window must be mapped under the manager, not before it took over.
  ASSERT_TRUE(wait_for_window_manager()) << "openbox did not start";
  auto app = make_app();
  QPoint before, grab;
  std::vector<std::thread> drivers;
  auto xdotool = [&](std::string args) {
    drivers.emplace_back([args] { std::system(("xdotool " + args).c_str()); });
  };
  const auto started = Clock::now();
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed() && Clock::now() - started > std::chrono::milliseconds(300); },
             [&] {
               before = qt(*app)->framePosition();
               grab = qt(*app)->mapToGlobal(QPoint(500, 15));
               xdotool("mousemove --sync " + std::to_string(grab.x()) + " " + std::to_string(grab.y()) + " mousedown 1");
               return true;
             },
             // The press has reached the window (and the move began) before the pointer goes on.
             [&] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; },
             [&] {
               xdotool("sleep 0.3 mousemove " + std::to_string(grab.x() + 150) + " " + std::to_string(grab.y() + 80) +
                       " sleep 0.3 mouseup 1");
               return true;
             },
             [&] { return qt(*app)->framePosition() != before && !QGuiApplication::mouseButtons(); }});
  for (std::thread& t : drivers) t.join();
  const QPoint moved = qt(*app)->framePosition() - before;
  EXPECT_NEAR(moved.x(), 150, 20);
  EXPECT_NEAR(moved.y(), 80, 20);
  wm.terminate();
  wm.waitForFinished(2000);
}

}  // namespace
}  // namespace quillmere
