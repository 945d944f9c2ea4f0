// The frameless window under a real window manager, on a display of its own
// (the test moves the pointer).

#include "app/clock.hpp"
#include "shell_gui.hpp"
#include "wm_ready.hpp"

#include <atomic>

#include <xcb/xcb.h>

namespace quillmere {
namespace {

using namespace testing_support;

// Where the X server has a window's top-left corner on the root.
QPoint server_corner(WId id) {
  QPoint out;
  xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* tr = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, xcb_window_t(id), screen->root, 0, 0), nullptr);
  if (tr) out = QPoint(tr->dst_x, tr->dst_y);
  std::free(tr);
  return out;
}

// The manager's frame around a window (left, top, right, bottom).
QMargins frame_extents(WId id) {
  xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  const xcb_atom_t extents = intern_atom(c, "_NET_FRAME_EXTENTS");
  QMargins out;
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, xcb_window_t(id), extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  if (r && xcb_get_property_value_length(r) >= 16) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    out = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
  }
  std::free(r);
  return out;
}

// The manager on this display, ready; stopped at the end of the test.
class Openbox {
 public:
  Openbox() {
    for (const char* tool : {"openbox", "xdotool"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) missing = tool;
    if (!missing.empty()) return;
    process.start("openbox", {"--sm-disable"});
    started = process.waitForStarted() && wait_for_window_manager();
  }
  ~Openbox() {
    process.terminate();
    process.waitForFinished(2000);
  }
  std::string missing;
  bool started = false;
  QProcess process;
};

// Runs xdotool off the loop; joined by the owner.
struct Drivers {
  std::vector<std::thread> threads;
  std::atomic<int> running{0};
  void operator()(std::string args) {
    ++running;
    threads.emplace_back([this, args] {
      std::system(("xdotool " + args).c_str());
      --running;
    });
  }
  ~Drivers() {
    for (std::thread& t : threads) t.join();
  }
};

Settings restored_at(int x, int y, int w, int h) {
  Settings s;
  s.window_x = x;
  s.window_y = y;
  s.window_width = w;
  s.window_height = h;
  return s;
}

std::string at(QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); }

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
  QPoint before, grab, start_corner;
  bool nudge = false;
  std::vector<std::thread> drivers;
  auto xdotool = [&](std::string args) {
    drivers.emplace_back([args] { std::system(("xdotool " + args).c_str()); });
  };
  const auto started = quillmere::real_now();
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed() && quillmere::real_now() - started > std::chrono::milliseconds(300); },
             [&] {
               before = qt(*app)->framePosition();
               start_corner = server_corner(qt(*app)->winId());
               grab = qt(*app)->mapToGlobal(QPoint(500, 15));
               xdotool("mousemove --sync " + std::to_string(grab.x()) + " " + std::to_string(grab.y()) + " mousedown 1");
               return true;
             },
             // The press has reached the window before the pointer goes on.
             [&] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; },
             // Past the drag distance the move begins; the manager follows
             // the pointer once it has taken it over.
             [&] {
               xdotool("mousemove " + std::to_string(grab.x() + 20) + " " + std::to_string(grab.y() + 10));
               return true;
             },
             [&] { return !app->move_press; },
             [&] {
               if (server_corner(qt(*app)->winId()) != start_corner) return true;
               xdotool("mousemove " + std::to_string(grab.x() + 150 - (nudge ? 1 : 0)) + " " + std::to_string(grab.y() + 80));
               nudge = !nudge;
               return false;
             },
             [&] {
               xdotool("mousemove " + std::to_string(grab.x() + 150) + " " + std::to_string(grab.y() + 80) + " mouseup 1");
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


// The first drag of a process: the window was placed from the settings and
// has not been moved yet. The point grabbed stays under the pointer, though
// the move only begins once the pointer has travelled the drag distance.
TEST_F(ShellGui, TheFirstDragKeepsTheGrabbedPointUnderThePointer) {
  Openbox wm;
  if (!wm.missing.empty()) GTEST_SKIP() << "needs " << wm.missing;
  ASSERT_TRUE(wm.started) << "openbox did not start";
  place_window = false;
  auto app = make_app(restored_at(370, 154, 640, 400));
  Drivers xdotool;
  QPoint origin, grab, moved_to;
  const QPoint shift(-50, 20);
  bool nudge = false;
  const auto started = quillmere::real_now();
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed() && quillmere::real_now() - started > std::chrono::milliseconds(300); },
             [&] {
               origin = server_corner(qt(*app)->winId());
               EXPECT_EQ(origin, QPoint(370, 154));
               grab = origin + QPoint(300, 15);
               xdotool("mousemove --sync " + at(grab) + " mousedown 1");
               return true;
             },
             [&] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0 && !xdotool.running; },
             [&] {
               // Within the drag distance: still no move.
               xdotool("mousemove --sync " + at(grab + QPoint(-3, 1)));
               return true;
             },
             [&] { return !xdotool.running && app->cursor_pos.first == 297; },
             [&] {
               EXPECT_TRUE(app->move_press);
               xdotool("mousemove --sync " + at(grab + QPoint(-20, 8)));
               return true;
             },
             [&] { return !app->move_press && !xdotool.running; },
             // The manager follows the pointer once it has taken it over.
             [&] {
               if (server_corner(qt(*app)->winId()) != origin) return true;
               if (!xdotool.running) xdotool("mousemove --sync " + at(grab + shift + QPoint(nudge ? 1 : 0, 0)));
               nudge = !nudge;
               return false;
             },
             [&] {
               if (xdotool.running) return false;
               xdotool("mousemove " + at(grab + shift) + " mouseup 1");
               return true;
             },
             [&] {
               if (xdotool.running) return false;
               moved_to = server_corner(qt(*app)->winId());
               return moved_to == origin + shift;
             },
             [&] { return qt(*app)->position() == moved_to; },
             // The toolkit, which saw no release (the manager had the
             // pointer), learns of it from the next motion.
             [&] {
               xdotool("mousemove " + at(grab + shift + QPoint(5, 5)));
               return true;
             },
             [&] { return !xdotool.running && !QGuiApplication::mouseButtons() && app->cursor_pos.first == 305; }});
  EXPECT_NEAR(moved_to.x() - origin.x(), shift.x(), 2);
  EXPECT_NEAR(moved_to.y() - origin.y(), shift.y(), 2);
  EXPECT_EQ(qt(*app)->position(), moved_to) << "Qt's idea of the position";
}

// Counts the drag events the viewer's window is given, without touching them.
class DragWatch final : public QObject {
 public:
  int enters = 0, moves = 0, drops = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::DragEnter) ++enters;
    if (e->type() == QEvent::DragMove) ++moves;
    if (e->type() == QEvent::Drop) ++drops;
    return false;
  }
};

// A file dragged from another program arrives as a drag from the X server,
// as any other program's would, and opens: the title names the dropped file,
// and the source is told it was copied, never moved.
TEST_F(ShellGui, ADropFromAnotherProgramOpensWhatWasDropped) {
  Openbox wm;
  if (!wm.missing.empty()) GTEST_SKIP() << "needs " << wm.missing;
  ASSERT_TRUE(wm.started) << "openbox did not start";
  pages(dir / "dropped", 2);
  place_window = false;
  auto app = make_app(restored_at(560, 200, 560, 420));
  Drivers xdotool;
  DragWatch watch;
  QProcess source;
  QPoint to;
  std::string answer;
  bool nudge = false;
  run(*app,
      {[&] { return app->window != nullptr && qt(*app)->isExposed(); },
       [&] {
         qt(*app)->installEventFilter(&watch);
         to = server_corner(qt(*app)->winId()) + QPoint(280, 210);
         source.start(QUILLMERE_DRAG_SOURCE, {QString::fromStdString((dir / "dropped" / "p1.png").string())});
         return true;
       },
       // Pressed where the server has the source's window, wherever the
       // manager put it.
       [&] {
         if (!source.canReadLine() || source.readLine().trimmed() != "ready") return false;
         xdotool("search --sync --onlyvisible --name '^drag source$' mousemove --sync --window %1 80 60 mousedown 1");
         return true;
       },
       [&] { return !xdotool.running && source.canReadLine() && source.readLine().trimmed() == "pressed"; },
       [&] {
         xdotool("mousemove --sync " + at(to + QPoint(-60, -40)) + " mousemove --sync " + at(to));
         return true;
       },
       // Each new position waits for the viewer's answer to the last one,
       // so a second move seen here means the source has heard it.
       [&] {
         if (xdotool.running) return false;
         if (watch.moves >= 2) return true;
         nudge = !nudge;
         xdotool("mousemove --sync " + at(to + QPoint(nudge ? 4 : 0, 2)));
         return false;
       },
       [&] {
         if (xdotool.running) return false;
         xdotool("mouseup 1");
         return true;
       },
       [&] {
         if (!source.canReadLine()) return false;
         answer = source.readLine().trimmed().toStdString();
         return true;
       },
       [&] { return qt(*app)->title().contains("p1.png"); }});
  source.terminate();
  source.waitForFinished(5000);
  EXPECT_EQ(watch.enters, 1);
  EXPECT_EQ(watch.drops, 1);
  EXPECT_EQ(answer, "dropped copy");
  ASSERT_TRUE(app->book);
  EXPECT_EQ(app->book->location, dir / "dropped");
  EXPECT_EQ(app->book->entries[app->current], "p1.png");
  EXPECT_EQ(qt(*app)->title().toStdString(), "dropped > p1.png [1/2] - Quillmere");
}

// A click on the title band starts no move: the manager is not left holding
// the pointer and the keyboard, and the next key reaches the viewer.
TEST_F(ShellGui, AClickOnTheTitleBandLeavesTheKeysToTheViewer) {
  Openbox wm;
  if (!wm.missing.empty()) GTEST_SKIP() << "needs " << wm.missing;
  ASSERT_TRUE(wm.started) << "openbox did not start";
  place_window = false;
  auto app = make_app(restored_at(200, 120, 640, 400));
  Drivers xdotool;
  QPoint origin;
  const auto started = quillmere::real_now();
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed() && quillmere::real_now() - started > std::chrono::milliseconds(300); },
             [&] {
               origin = server_corner(qt(*app)->winId());
               qt(*app)->requestActivate();
               xdotool("mousemove --sync " + at(origin + QPoint(300, 15)) + " click 1");
               return true;
             },
             [&] { return !xdotool.running && app->cursor_pos.first == 300 && !QGuiApplication::mouseButtons(); },
             [&] {
               xdotool("key Tab");
               return true;
             },
             [&] { return app->info_panel_shown; }});
  EXPECT_TRUE(app->info_panel_shown);
  EXPECT_EQ(server_corner(qt(*app)->winId()), origin);
}

// The delete box opens centred on the viewer where the viewer really is.
TEST_F(ShellGui, TheDeleteBoxOpensCentredOnTheViewer) {
  Openbox wm;
  if (!wm.missing.empty()) GTEST_SKIP() << "needs " << wm.missing;
  ASSERT_TRUE(wm.started) << "openbox did not start";
  place_window = false;
  pages(dir / "book", 2);
  auto app = make_app(restored_at(600, 300, 560, 400));
  app->deferred_paths = {dir / "book"};
  QPoint viewer, box;
  QSize box_size;
  const auto started = quillmere::real_now();
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed() && app->book.has_value() && quillmere::real_now() - started > std::chrono::milliseconds(300); },
             [&] {
               key(qt(*app), Qt::Key_Delete);
               return true;
             },
             [&] {
               auto* b = modal<QMessageBox>();
               if (!b || !b->windowHandle() || !b->windowHandle()->isExposed()) return false;
               viewer = server_corner(qt(*app)->winId()) + QPoint(qt(*app)->width() / 2, qt(*app)->height() / 2);
               // The box's frame, as the manager drew it around the box.
               const QMargins m = frame_extents(b->winId());
               const QRect frame(server_corner(b->winId()) - QPoint(m.left(), m.top()),
                                 QSize(b->width() + m.left() + m.right(), b->height() + m.top() + m.bottom()));
               if (frame.center() == box) {
                 b->reject();
                 return true;
               }
               box = frame.center();  // once it stands still
               return false;
             },
             [&] { return *app->modal_open == 0; }});
  EXPECT_NEAR(box.x(), viewer.x(), 4);
  EXPECT_NEAR(box.y(), viewer.y(), 4);
  EXPECT_EQ(viewer, QPoint(600 + 280, 300 + 200));
}

// A window saved larger than this screen (another screen, or another scale:
// run at scale 1 and 2) opens inside the screen's available area, its title
// bar and buttons on screen.
TEST_F(ShellGui, ARestoredWindowFitsTheScreen) {
  Openbox wm;
  if (!wm.missing.empty()) GTEST_SKIP() << "needs " << wm.missing;
  ASSERT_TRUE(wm.started) << "openbox did not start";
  place_window = false;
  auto app = make_app(restored_at(370, 154, 960, 720));
  QRect shown, work;
  double scale = 0;
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed(); },
             [&] {
               scale = qt(*app)->devicePixelRatio();
               work = qt(*app)->screen()->availableGeometry();
               // In the server's pixels.
               const QSize size = qt(*app)->size() * scale;
               shown = QRect(server_corner(qt(*app)->winId()), size);
               return true;
             }});
  const QRect screen(QPoint(0, 0), work.size() * scale);
  EXPECT_TRUE(screen.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
                                      << " at scale " << scale;
  // Moved in only as far as it needs.
  EXPECT_EQ(shown.bottomRight(), screen.bottomRight());
}

}  // namespace
}  // namespace quillmere
