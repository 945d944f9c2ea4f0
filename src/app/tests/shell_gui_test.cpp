// Menus, dialogs, keys and clicks through the real Qt window (Xvfb in CI).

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

namespace quillmere {
namespace {

using namespace testing_support;

// Every test follows one pattern: fill a folder, build an App on the fixture's loop, and hand
// run() a list of steps. The steps run on the GUI thread while the real loop turns. They send
// events straight to Qt objects and then poll the App's state until the effect shows. Settings and
// application data are redirected into the test's folder, so tests do not see each other's files.
class ShellGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "shell_gui_tests";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so all tests in the suite share it. It keeps a
    // reference to argc, which is why argc and the argument array are static.
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    override_config_dir_for_tests(dir.path());
    // Some expectations compare literal English text, so the language is set again for each test.
    set_current_language(0);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  // Writes p1.png to pN.png, one plain colour each, with the colours repeating after six. The
  // ASSERT inside returns from this helper only; the calling test carries on.
  void pages(const std::filesystem::path& folder, int n, int w = 64, int h = 48) {
    std::filesystem::create_directories(folder);
    const QColor colours[] = {Qt::red, Qt::blue, Qt::green, Qt::yellow, Qt::cyan, Qt::magenta};
    for (int i = 0; i < n; ++i) {
      QImage img(w, h, QImage::Format_RGB32);
      img.fill(colours[i % 6]);
      ASSERT_TRUE(img.save(QString::fromStdString((folder / ("p" + std::to_string(i + 1) + ".png")).string())));
    }
  }
  // The App holds a proxy of the fixture's loop. As a local of the test body it is destroyed
  // before the fixture's members, so the loop outlives it.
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
    // One tick runs as many steps as succeed in a row. A step that answers false is called again
    // from its start on a later tick, so a step with a side effect should answer true once it has
    // acted, unless repeating is intended.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      while (next < steps.size() && steps[next]()) ++next;
      if (next == steps.size() && exit_after) loop.exit();
    });
    // A zero timer fires only when events are being processed, so no step runs before the loop
    // does.
    QTimer::singleShot(0, [&] { poll.start(); });
    QTimer::singleShot(15000, [&] {
      timed_out = true;
      loop.exit();
    });
    const int code = loop.run(app);
    poll.stop();
    // The index counts from 0: "stuck at step 2" means the third entry of the list.
    EXPECT_FALSE(timed_out) << "stuck at step " << next;
    return timed_out ? -1 : code;
  }
  // Gives null while there is no window, so first steps check app->window before using the result.
  static QWindow* qt(App& app) { return dynamic_cast<QWindow*>(app.window.get()); }
  // sendEvent delivers before it returns and needs no keyboard focus. The events carry no text, so
  // they can trigger shortcuts but cannot type into a field.
  static void key(QObject* to, int k, Qt::KeyboardModifiers m = Qt::NoModifier, bool repeat = false) {
    QKeyEvent press(QEvent::KeyPress, k, m, QString(), repeat);
    QCoreApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, k, m, QString(), repeat);
    QCoreApplication::sendEvent(to, &release);
  }
  // The move comes first so that the window knows the pointer's position before the press.
  static void click(QWindow* w, QPointF at, Qt::MouseButton b = Qt::LeftButton) {
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), b, b, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    // Qt's buttons argument is the state after the event: the pressed button for a press, none for
    // a release of the only one held.
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), b, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
  }
  // Null until a popup is up; callers answer false on null and are polled again.
  static QMenu* open_menu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
  template <class T>
  static T* modal() {
    // Also null when the active modal widget is of another type, so a step cannot mistake one
    // dialog for another.
    return qobject_cast<T*>(QApplication::activeModalWidget());
  }
  static QAction* action_named(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  // Declared before the loop, so it is destroyed after it: the folder goes last.
  TempDir dir;
  QtEventLoop loop;
};

TEST_F(ShellGui, RightClickThenKeyboardToQuit) {
  auto app = make_app();
  bool quit_seen = false;
  const int code = run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed(); },
                              [&] {
                                click(qt(*app), {400, 300}, Qt::RightButton);
                                return true;
                              },
                              [&] {
                                QMenu* menu = open_menu();
                                if (!menu) return false;
                                // The label is looked up before any key is sent, because choosing
                                // an item closes the menu.
                                quit_seen = action_named(menu, QString::fromUtf8(tr("ctx.quit").data())) != nullptr;
                                key(menu, Qt::Key_Up);  // wraps to the last item
                                key(menu, Qt::Key_Return);
                                return true;
                              },
                              [] { return false; }},  // the menu's Quit ends the loop
                       false);
  EXPECT_TRUE(quit_seen);
  EXPECT_EQ(code, 0);
}

TEST_F(ShellGui, NextChipAndPageDownTurnThePage) {
  pages(dir / "book", 3);
  auto app = make_app();
  // Set before the loop starts; the first step then waits until the book has been opened from it.
  app->deferred_paths = {dir / "book"};
  run(*app, {[&] { return app->window != nullptr && app->book.has_value(); },
             [&] {
               app->show_current(true);
               return true;
             },
             [&] { return app->page_on_screen == 0u; },
             [&] {
               // The Next chip of a 1280 x 800 window's control bar.
               const ControlBarLayout l = control_bar_layout(1280, 800, 1);
               // Aims at the middle of the chip's rectangle. The layout is computed here rather
               // than asked of the window, so it holds only for that size at scale 1.
               click(qt(*app), {(l.next.x0 + l.next.x1) / 2, (l.next.y0 + l.next.y1) / 2});
               return true;
             },
             [&] { return app->current == 1u; },
             [&] {
               key(qt(*app), Qt::Key_PageDown);
               return true;
             },
             [&] { return app->current == 2u; },
             [&] {
               // Key and check share a step, so the index must change within the key event itself.
               // If it changed later, the next poll would press PageUp again.
               key(qt(*app), Qt::Key_PageUp);
               return app->current == 1u;
             }});
  EXPECT_EQ(app->current, 1u);
  // Indices count from 0 and file names from 1, so index 1 is p2.png. The App is still alive here,
  // so the position must have been saved before shutdown.
  EXPECT_EQ(Settings::load().last_item, "p2.png");
}

TEST_F(ShellGui, HeldPageDownShowsEveryPageInOrder) {
  pages(dir / "big", 3, 6000, 4000);  // 24 MP each
  auto app = make_app();
  app->deferred_paths = {dir / "big"};
  std::vector<std::uint64_t> shown;
  // Records a page only when it differs from the last one recorded, so many polls of one page
  // leave one entry. A skipped page would give {0, 2}, and a jump back would add an extra entry.
  auto note = [&] {
    if (app->page_on_screen && (shown.empty() || shown.back() != *app->page_on_screen)) shown.push_back(*app->page_on_screen);
  };
  bool first = true;
  run(*app, {[&] { return app->window != nullptr && app->book.has_value(); },
             [&] {
               app->show_current(true);
               return true;
             },
             [&] {
               note();
               return app->page_on_screen == 0u;
             },
             [&] {
               note();
               if (app->current == 2u && app->page_on_screen == 2u) return true;
               // The first press is a fresh one and the later ones are marked as auto-repeat, like
               // a held key. Answering false below sends another on each poll until page 2 is both
               // current and on screen.
               key(qt(*app), Qt::Key_PageDown, Qt::NoModifier, !first);
               first = false;
               note();
               return false;
             }});
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(ShellGui, ViewButtonMenuPicksTwoPages) {
  pages(dir / "book", 4);
  auto app = make_app();
  app->deferred_paths = {dir / "book"};
  run(*app, {[&] { return app->window != nullptr && app->book.has_value(); },
             [&] {
               app->run_action(loop, {15});
               return true;
             },
             [&] {
               QMenu* menu = open_menu();
               if (!menu) return false;
               // Opens above the View button, right-aligned to it.
               const ControlBarLayout l = control_bar_layout(1280, 800, 1);
               // Popup geometry is in screen coordinates, so the button's corner is mapped to them
               // too. Its y is the button's top edge, which the menu's bottom must not pass.
               const QPoint corner = qt(*app)->mapToGlobal(QPoint(int(l.view.x1), int(l.view.y0)));
               EXPECT_LE(menu->geometry().bottom(), corner.y());
               QAction* two = action_named(menu, QString::fromUtf8(tr("menu.dualLtr").data()));
               if (!two) return false;
               // Triggering the action directly does not close the popup, so it is hidden by hand.
               two->trigger();
               menu->hide();
               return true;
             },
             [&] { return app->dual_mode == DualMode::DualLtr; },
             [&] {
               app->show_current(true);
               return true;
             },
             [&] { return app->page_on_screen == 0u && app->visible_pages().size() == 2; }});
  EXPECT_EQ(app->visible_pages(), (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(ShellGui, DeleteAsksFirstAndOnlyOnce) {
  pages(dir / "book", 3);
  auto app = make_app();
  app->deferred_paths = {dir / "book"};
  QMessageBox* box = nullptr;
  run(*app, {[&] { return app->window != nullptr && app->book.has_value(); },
             [&] {
               key(qt(*app), Qt::Key_Delete);
               return true;
             },
             [&] {
               box = modal<QMessageBox>();
               if (!box) return false;
               EXPECT_EQ(box->text().toStdString(), "Send p1.png to the Recycle Bin?");
               EXPECT_EQ(*app->modal_open, 1);
               // Sent directly to the main window although a box is open, so the App itself has to
               // ignore it. The count staying at 1 shows that no second dialog was opened.
               key(qt(*app), Qt::Key_Delete);  // a second Delete while asking: nothing
               app->run_action(loop, {1});    // nor an open dialog
               EXPECT_EQ(*app->modal_open, 1);
               key(box, Qt::Key_Escape);  // No
               return true;
             },
             [&] { return *app->modal_open == 0; },
             [&] {
               // Checked only after the count is back to 0, when the answer No has been dealt
               // with.
               EXPECT_TRUE(std::filesystem::exists(dir / "book" / "p1.png"));
               key(qt(*app), Qt::Key_Delete);
               return true;
             },
             [&] {
               // Looked up afresh, since this is a new box and the earlier pointer may no longer
               // be valid.
               box = modal<QMessageBox>();
               if (!box) return false;
               key(box, Qt::Key_Return);  // Yes is the default
               return true;
             },
             [&] { return app->book && app->book->page_count() == 2; }});
  EXPECT_FALSE(std::filesystem::exists(dir / "book" / "p1.png"));
  // The desktop trash lies under XDG_DATA_HOME, which SetUp pointed at the data folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "Trash" / "files" / "p1.png"));
}

TEST_F(ShellGui, OpenDialogs) {
  pages(dir / "other", 2);
  std::filesystem::create_directories(dir / "files");
  // The contents are not real images; only the names matter. The upper-case extension must pass
  // the dialog's filter and the svg must not.
  std::ofstream(dir / "files" / "X.JPG") << "x";
  std::ofstream(dir / "files" / "y.svg") << "x";
  auto app = make_app();
  QFileDialog* dialog = nullptr;
  std::vector<std::string> listed;
  run(*app,
      {[&] { return app->window != nullptr && qt(*app)->isExposed(); },
       [&] {
         key(qt(*app), Qt::Key_O, Qt::ControlModifier);
         return true;
       },
       [&] {
         dialog = modal<QFileDialog>();
         if (!dialog) return false;
         dialog->reject();  // cancel: nothing
         return true;
       },
       [&] { return *app->modal_open == 0; },
       [&] {
         EXPECT_FALSE(app->book);
         key(qt(*app), Qt::Key_O, Qt::ControlModifier);
         return true;
       },
       [&] {
         dialog = modal<QFileDialog>();
         if (!dialog) return false;
         // This object name belongs to Qt's own file dialog; a native one would have no such
         // child.
         auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
         if (!edit) return false;
         edit->setText(QString::fromStdString((dir / "other").string()));
         key(edit, Qt::Key_Return);
         return true;
       },
       [&] { return app->book.has_value(); },
       [&] {
         EXPECT_EQ(app->book->location, dir / "other");
         key(qt(*app), Qt::Key_O);
         return true;
       },
       [&] {
         dialog = modal<QFileDialog>();
         if (!dialog) return false;
         // The listing is read in a later step because the file system model loads folders in the
         // background.
         dialog->setDirectory(QString::fromStdString((dir / "files").string()));
         return true;
       },
       [&] {
         auto* model = dialog->findChild<QFileSystemModel*>();
         if (!model) return false;
         const QModelIndex root = model->index(QString::fromStdString((dir / "files").string()));
         if (model->canFetchMore(root)) model->fetchMore(root);
         // The step may run several times before rows arrive, so each try starts from an empty
         // list.
         listed.clear();
         for (int r = 0; r < model->rowCount(root); ++r) {
           const QModelIndex i = model->index(r, 0, root);
           listed.push_back(model->fileName(i).toStdString());
         }
         if (listed.empty()) return false;
         dialog->reject();
         return true;
       },
       [&] { return *app->modal_open == 0; }});
  EXPECT_NE(std::find(listed.begin(), listed.end(), "X.JPG"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "y.svg"), listed.end());
}

// With a window manager, pressing on the empty title band and dragging moves
// the frameless window through the manager's own move.
TEST_F(ShellGui, DraggingTheTitleBandMovesTheWindow) {
  if (QStandardPaths::findExecutable("openbox").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "needs openbox and xdotool";
  QProcess wm;
  wm.start("openbox", {"--sm-disable"});
  ASSERT_TRUE(wm.waitForStarted());
  auto app = make_app();
  QPoint before, grab;
  std::thread driver;
  const auto started = Clock::now();
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed() && Clock::now() - started > std::chrono::milliseconds(700); },
             [&] {
               before = qt(*app)->framePosition();
               // xdotool works in screen coordinates, so the point in the title band is mapped to
               // them.
               grab = qt(*app)->mapToGlobal(QPoint(500, 15));
               const std::string x = std::to_string(grab.x()), y = std::to_string(grab.y());
               const std::string x2 = std::to_string(grab.x() + 150), y2 = std::to_string(grab.y() + 80);
               // std::system blocks until xdotool ends, while the GUI thread must keep handling
               // the drag. The strings are captured by copy because the step returns before the
               // thread is done.
               driver = std::thread([=] {
                 std::system(("xdotool mousemove --sync " + x + " " + y + " mousedown 1 sleep 0.3 mousemove " + x2 +
                              " " + y2 + " sleep 0.3 mouseup 1")
                                 .c_str());
               });
               return true;
             },
             [&] { return qt(*app)->framePosition() != before && app->window && !QGuiApplication::mouseButtons(); }});
  // Not joinable if the drag step was never reached; destroying a joinable thread would end the
  // process.
  if (driver.joinable()) driver.join();
  const QPoint moved = qt(*app)->framePosition() - before;
  // The tolerance accepts 130 to 170 across and, below, 60 to 100 down.
  EXPECT_NEAR(moved.x(), 150, 20);
  EXPECT_NEAR(moved.y(), 80, 20);
  wm.terminate();
  wm.waitForFinished(2000);
}

}  // namespace
}  // namespace quillmere
