// Menus, dialogs, keys and clicks through the real Qt window (Xvfb in CI).

#include "shell_gui.hpp"

#include "app/toolkit_language.hpp"

#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QUrl>

namespace quillmere {
namespace {

using namespace testing_support;

// Takes the bar's geometry afresh from the window's current size and scale factor. The result is
// in physical pixels, while Qt's mouse events use logical ones, so callers divide by the scale
// factor before clicking: at scale 2, a chip from x 100 to 140 has its centre at 120, which is 60
// for Qt.
ControlBarLayout layout(const App& app) {
  auto [w, h] = app.window->inner_size();
  return control_bar_layout(w, h, app.window->scale_factor());
}

// The steps passed to run() are polled in order: one that returns false is called again later, one
// that returns true hands over to the next. A step must therefore look for what it needs and
// return false before it changes anything, or the change is made again on the next call.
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
                                // fromUtf8 gets a bare pointer and reads up to the terminating
                                // zero, so the table's texts have to be zero-terminated.
                                quit_seen = action_named(menu, QString::fromUtf8(tr("ctx.quit").data())) != nullptr;
                                QAction* recent = action_named(menu, QString::fromUtf8(tr("ctx.recent").data()));
                                // Nothing has been opened yet, so the recent entry keeps its
                                // submenu but is greyed.
                                EXPECT_TRUE(recent && recent->menu() && !recent->isEnabled());
                                EXPECT_EQ(menu->layoutDirection(), Qt::LeftToRight);
                                key(menu, Qt::Key_Up);  // wraps to the last item
                                key(menu, Qt::Key_Return);
                                return true;
                              },
                              [] { return false; }},  // the menu's Quit ends the loop
                       false);
  // Stays false if the menu never opened, so this also catches a right click that had no effect.
  EXPECT_TRUE(quit_seen);
  EXPECT_EQ(code, 0);
}

TEST_F(ShellGui, ArabicMenusAreRightToLeft) {
  // The language is a global shared by the tests of this process, hence the reset to 0 further
  // down. The index is pinned to its code by the assertion, so a reordered table is reported there
  // and not as a wrong menu direction.
  set_current_language(15);
  ASSERT_EQ(LANGUAGE_CODES[15], "ar");
  auto app = make_app();
  // Starts as the opposite of what is expected, so a menu that never opens fails the test.
  Qt::LayoutDirection direction = Qt::LeftToRight;
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed(); },
             [&] {
               app->run_action(loop, {14}, app->clock.now());
               return true;
             },
             [&] {
               QMenu* menu = open_menu();
               if (!menu) return false;
               direction = menu->layoutDirection();
               menu->hide();  // dismissed: nothing runs
               return true;
             }});
  // Other tests compare English texts, such as the delete question, and need index 0 back.
  set_current_language(0);
  EXPECT_EQ(direction, Qt::RightToLeft);
  EXPECT_FALSE(app->close_requested);
}

TEST_F(ShellGui, NextChipAndPageDownTurnThePage) {
  pages(dir / "book", 3);
  auto app = make_app();
  // The app opens these paths itself once it is running, so the first step waits for both the
  // window and the book.
  app->deferred_paths = {dir / "book"};
  // The Next chip of the control bar, in the window's logical pixels.
  auto next_chip = [&] {
    const ControlBarLayout l = layout(*app);
    const double r = app->window->scale_factor();
    // Centre of the chip, brought back from physical to logical pixels. It is worked out at each
    // call because the layout depends on the window's size at that moment.
    return QPointF((l.next.x0 + l.next.x1) / 2 / r, (l.next.y0 + l.next.y1) / 2 / r);
  };
  run(*app, {[&] { return app->window != nullptr && app->book.has_value(); },
             [&] {
               // Pages count from 0. page_on_screen is an optional, and an empty one compares
               // unequal to 0u, so the next step simply waits until the first page has been drawn.
               app->show_current(true);
               return true;
             },
             [&] { return app->page_on_screen == 0u; },
             [&] {
               // With the page shown the bar fades out; the pointer brings it back.
               const QPointF at = next_chip();
               // A plain hover with no button held. The local and the global position are derived
               // from the same point so that they agree.
               QMouseEvent move(QEvent::MouseMove, at, qt(*app)->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                                Qt::NoModifier);
               QCoreApplication::sendEvent(qt(*app), &move);
               return true;
             },
             [&] {
               // A press counts only once the bar has faded in far enough.
               const QPointF at = next_chip();
               // control_at() works in physical pixels, so the logical point is multiplied back by
               // the scale factor. Until the chip answers at its own centre the step returns false
               // and nothing is clicked; a click sent too early would be lost and the wait for
               // page 1 would never end.
               if (app->control_at(at.x() * app->window->scale_factor(), at.y() * app->window->scale_factor()).id != 3)
                 return false;
               click(qt(*app), at);
               return true;
             },
             [&] { return app->current == 1u; },
             [&] {
               key(qt(*app), Qt::Key_PageDown);
               return true;
             },
             [&] { return app->current == 2u; },
             [&] {
               // Press and check happen in the same call, so the turn from 2 back to 1 has to take
               // effect before key() returns. Returning false here would press the key again on
               // the next poll and go on to page 0.
               key(qt(*app), Qt::Key_PageUp);
               return app->current == 1u;
             }});
  EXPECT_EQ(app->current, 1u);
  // Read back through Settings::load(), so this checks what was saved and not the app's own state.
  // File names count from 1, so page index 1 is p2.png.
  EXPECT_EQ(Settings::load().last_item, "p2.png");
}

TEST_F(ShellGui, HeldPageDownShowsEveryPageInOrder) {
  pages(dir / "big", 3, 6000, 4000);  // 24 MP each
  auto app = make_app();
  app->deferred_paths = {dir / "big"};
  std::vector<std::uint64_t> shown;
  auto note = [&] {
    // Notes a page only when it differs from the last one noted: polls that see 0, 0, 1, 1, 2
    // leave 0, 1, 2. A skipped page leaves a gap in the list and a step back adds an extra entry,
    // so the comparison at the end catches both.
    if (app->page_on_screen && (shown.empty() || shown.back() != *app->page_on_screen)) shown.push_back(*app->page_on_screen);
  };
  bool first = true;
  run(*app, {[&] { return app->window != nullptr && app->book.has_value(); },
             [&] {
               app->show_current(true);
               return true;
             },
             [&] {
               // Noted before the check, so that page 0 is in the list by the time this step
               // finishes.
               note();
               return app->page_on_screen == 0u;
             },
             [&] {
               note();
               // current may run ahead of what is drawn, so both have to reach the last page
               // before the key is let go.
               if (app->current == 2u && app->page_on_screen == 2u) return true;
               // This step returns false after each press and so is called again, which imitates a
               // key held down: the first press is a fresh one, later ones are marked as repeats.
               key(qt(*app), Qt::Key_PageDown, Qt::NoModifier, !first);
               first = false;
               // Noted once more after the key, in case handling it has already put another page
               // on the screen.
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
               app->run_action(loop, {15}, app->clock.now());
               return true;
             },
             [&] {
               QMenu* menu = open_menu();
               if (!menu) return false;
               // Opens above the View button, right-aligned to it.
               const ControlBarLayout l = layout(*app);
               const double r = app->window->scale_factor();
               // The top right corner of the View button in screen coordinates, the same system
               // that a popup's geometry() uses. Smaller y is higher up, so a menu above the
               // button has its bottom at or before this y.
               const QPoint corner = qt(*app)->mapToGlobal(QPoint(int(l.view.x1 / r), int(l.view.y0 / r)));
               EXPECT_LE(menu->geometry().bottom(), corner.y());
               QAction* two = action_named(menu, QString::fromUtf8(tr("menu.dualLtr").data()));
               if (!two) return false;
               // trigger() runs the action without closing the menu, so the menu is hidden
               // separately.
               two->trigger();
               menu->hide();
               return true;
             },
             [&] { return app->dual_mode == DualMode::DualLtr; },
             [&] {
               // Shows the current page again under the new mode; page 0 then brings page 1 along
               // as its partner.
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
               EXPECT_EQ(box->text().toStdString(), "Move p1.png to the Trash?");
               // The count of open dialogs. It has to stay at 1 through the second Delete and the
               // open action below; a second dialog would raise it to 2.
               EXPECT_EQ(*app->modal_open, 1);
               key(qt(*app), Qt::Key_Delete);  // a second Delete while asking: nothing
               app->run_action(loop, {1}, app->clock.now());  // nor an open dialog
               EXPECT_EQ(*app->modal_open, 1);
               key(box, Qt::Key_Escape);  // No
               return true;
             },
             [&] { return *app->modal_open == 0; },
             [&] {
               // Reached only once the count is back to 0: a Delete pressed while the box was
               // still open would be ignored, as the one above was. The file still being there
               // shows that Escape meant No.
               EXPECT_TRUE(std::filesystem::exists(dir / "book" / "p1.png"));
               key(qt(*app), Qt::Key_Delete);
               return true;
             },
             [&] {
               // Looked up anew, since the pointer from the first question belongs to a box that
               // has been closed.
               box = modal<QMessageBox>();
               if (!box) return false;
               key(box, Qt::Key_Return);  // Yes is the default
               return true;
             },
             [&] { return app->book && app->book->page_count() == 2; }});
  EXPECT_FALSE(std::filesystem::exists(dir / "book" / "p1.png"));
  // The file is moved and not erased: the desktop trash keeps the contents in its "files" folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "Trash" / "files" / "p1.png"));
}

// The viewer only reads a drop: whatever the source proposes, the answer is a
// copy (a link when that is all it offers), never a move that would let the
// source delete the original; a move-only source is refused.
TEST_F(ShellGui, DropsAreCopiesNeverMoves) {
  pages(dir / "dropped", 1);
  auto app = make_app();
  struct Case {
    Qt::DropActions offered;
    Qt::KeyboardModifiers held;  // Shift proposes a move
    bool accepted;
    // Compared only for accepted cases; for a refused one the value is just a filler.
    Qt::DropAction answer;
  };
  const Case cases[] = {{Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, true, Qt::CopyAction},
                        {Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::NoModifier, true, Qt::CopyAction},
                        {Qt::MoveAction | Qt::LinkAction, Qt::ShiftModifier, true, Qt::LinkAction},
                        {Qt::MoveAction, Qt::NoModifier, false, Qt::IgnoreAction}};
  // The drag events keep only a pointer to this data, so it has to outlive the whole run.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "dropped" / "p1.png").string()))});
  run(*app, {[&] { return app->window != nullptr && qt(*app)->isExposed(); },
             [&] {
               // Each case goes through enter, move and drop in the order Qt delivers them, and
               // all three must give the same answer. The trace prints the offered flags as a
               // number: copy is 1, move 2 and link 4, so the cases read 3, 7, 6 and 2. The same
               // path is dropped each time, and three accepted drops must leave three entries, not
               // one merged entry.
               for (const Case& c : cases) {
                 SCOPED_TRACE(int(c.offered));
                 QDragEnterEvent enter(QPoint(300, 200), c.offered, &data, Qt::LeftButton, c.held);
                 QCoreApplication::sendEvent(qt(*app), &enter);
                 EXPECT_EQ(enter.isAccepted(), c.accepted);
                 if (c.accepted) { EXPECT_EQ(enter.dropAction(), c.answer); }
                 QDragMoveEvent move(QPoint(310, 210), c.offered, &data, Qt::LeftButton, c.held);
                 QCoreApplication::sendEvent(qt(*app), &move);
                 EXPECT_EQ(move.isAccepted(), c.accepted);
                 if (c.accepted) { EXPECT_EQ(move.dropAction(), c.answer); }
                 // At the drop the button has already been released, hence NoButton here and
                 // LeftButton in the two events before.
                 QDropEvent drop(QPointF(310, 210), c.offered, &data, Qt::NoButton, c.held);
                 QCoreApplication::sendEvent(qt(*app), &drop);
                 EXPECT_EQ(drop.isAccepted(), c.accepted);
                 if (c.accepted) { EXPECT_EQ(drop.dropAction(), c.answer); }
               }
               // Only the accepted drops are taken (the idle step has not run yet).
               EXPECT_EQ(app->pending_drops.size(), 3u);
               return true;
             }});
}

// The toolkit's own texts follow the viewer's language: the delete box's
// buttons and the file dialog's labels and buttons. A language the toolkit
// has no translation for takes the buttons' texts from the table.
TEST_F(ShellGui, DialogsSpeakTheViewersLanguage) {
  pages(dir / "book", 2);
  auto app = make_app();
  app->deferred_paths = {dir / "book"};
  struct Case {
    std::size_t language;
    bool toolkit;  // the toolkit has a translation
    QString yes, no, cancel, look_in;  // no file dialog check when cancel is empty
  };
  ASSERT_EQ(LANGUAGE_CODES[1], "de");
  ASSERT_EQ(LANGUAGE_CODES[10], "nb");
  // The toolkit's own Yes and No texts carry an & for the shortcut key, the ones from the table do
  // not. English comes last on purpose of the clean-up: it leaves the toolkit's texts as other
  // tests expect them.
  const Case cases[] = {{1, true, "&Ja", "&Nein", "Abbrechen", "Suchen in:"},
                        {10, false, "Ja", "Nei", "", ""},
                        {0, false, "&Yes", "&No", "Cancel", "Look in:"}};
  // These two are shared by the steps below, which run only inside run(), long after the loop that
  // builds them has ended.
  std::size_t at = 0;
  bool switched = false;
  std::vector<std::function<bool()>> steps{[&] { return app->window != nullptr && app->book.has_value(); }};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index is captured by value because the loop variable is gone when the step runs.
    steps.push_back([&, i] {
      // Tells the checking steps, which capture by reference only, which case is current.
      at = i;
      set_current_language(cases[i].language);
      // Has to come before the key, so that the box is built with the new texts. The result is
      // false for English too, which needs no translation, as its row in the table says.
      switched = install_toolkit_translations(LANGUAGE_CODES[cases[i].language]);
      key(qt(*app), Qt::Key_Delete);
      return true;
    });
    steps.push_back([&] {
      auto* box = modal<QMessageBox>();
      if (!box) return false;
      EXPECT_EQ(switched, cases[at].toolkit);
      EXPECT_EQ(box->button(QMessageBox::Yes)->text(), cases[at].yes);
      EXPECT_EQ(box->button(QMessageBox::No)->text(), cases[at].no);
      // Rejecting leaves the page in place, so the next language has a book to ask about.
      box->reject();
      return true;
    });
    // Keys are ignored while a dialog is open, so the next one must wait for the count to drop to
    // 0.
    steps.push_back([&] { return *app->modal_open == 0; });
    if (cases[i].cancel.isEmpty()) continue;
    steps.push_back([&] {
      key(qt(*app), Qt::Key_O);
      return true;
    });
    steps.push_back([&] {
      auto* dialog = modal<QFileDialog>();
      if (!dialog) return false;
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      // The object name used inside Qt's own file dialog; a native dialog of the platform would
      // have no such child.
      auto* look_in = dialog->findChild<QLabel*>("lookInLabel");
      if (!buttons || !look_in) return false;
      EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), cases[at].cancel);
      EXPECT_EQ(look_in->text(), cases[at].look_in);
      dialog->reject();
      return true;
    });
    steps.push_back([&] { return *app->modal_open == 0; });
  }
  run(*app, steps);
  set_current_language(0);
}

// Every button of the file dialog shows its whole label, right to left too:
// a screenshot of the Arabic dialog is written beside the test for a look.
TEST_F(ShellGui, FileDialogButtonsHoldTheirLabels) {
  auto app = make_app();
  ASSERT_EQ(LANGUAGE_CODES[15], "ar");
  struct Seen {
    QString text;
    int left, right;  // room beside the label
  };
  // Holds copies of the texts, because the buttons are gone with their dialogs when the list is
  // printed.
  std::vector<Seen> seen;
  std::vector<std::function<bool()>> steps{[&] { return app->window != nullptr && qt(*app)->isExposed(); }};
  // Four languages with two kinds of dialog each give eight dialogs, opened one after another.
  for (std::size_t language : {std::size_t(15), std::size_t(2), std::size_t(1), std::size_t(0)})
  for (Qt::KeyboardModifiers folder : {Qt::NoModifier, Qt::ControlModifier}) {
    steps.push_back([&, language, folder] {
      set_current_language(language);
      install_toolkit_translations(LANGUAGE_CODES[language]);
      key(qt(*app), Qt::Key_O, folder);  // a file, or with Ctrl a folder
      return true;
    });
    steps.push_back([&, language, folder] {
      auto* dialog = modal<QFileDialog>();
      if (!dialog || !dialog->isVisible()) return false;
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      if (!buttons || buttons->buttons().isEmpty()) return false;
      // Lets pending layout and paint events finish, so that the buttons are measured at their
      // final size.
      QCoreApplication::processEvents();
      for (QAbstractButton* b : buttons->buttons()) {
        // The label's dark pixels keep clear of both edges of the button:
        // a label drawn at the wrong end runs into the frame and is cut.
        // The frame itself (two pixels, dark on the default button) is not
        // looked at.
        const QImage shot = b->grab().toImage();
        // Start values that mean nothing was found: left lies past the last column and right
        // before the first. A right still at -1 after the scan marks a label without dark pixels.
        int left = shot.width(), right = -1;
        for (int y = 2; y < shot.height() - 2; ++y)
          for (int x = 2; x < shot.width() - 2; ++x)
            if (qGray(shot.pixel(x, y)) < 100) {
              left = std::min(left, x);
              right = std::max(right, x);
            }
        const std::string what = std::string(LANGUAGE_CODES[language]) + ": " + b->text().toStdString();
        // Columns free on either side. In a shot 80 wide with dark pixels from 20 to 59, left is
        // 20 and right is 80 - 1 - 59 = 20.
        seen.push_back({b->text(), left, shot.width() - 1 - right});
        EXPECT_GE(b->width(), b->sizeHint().width()) << what;
        if (right < 0) continue;  // a greyed label: nothing dark to look at
        // The scan begins at column 2, so a label that runs into the frame gives 2 or 3 and fails.
        EXPECT_GE(left, 4) << what;
        EXPECT_GE(shot.width() - 1 - right, 4) << what;
      }
      if (language == 15) {
        EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
        const char* out = std::getenv("QUILLMERE_SCREENSHOT_DIR");
        const std::string at = out ? out : ::testing::TempDir();
        // Any modifier counts as true here, so the folder dialog gets a name of its own and does
        // not overwrite the picture of the file dialog.
        dialog->grab().save(QString::fromStdString(at + (folder ? "/folder-dialog-ar.png" : "/file-dialog-ar.png")));
      }
      dialog->reject();
      return true;
    });
    steps.push_back([&] { return *app->modal_open == 0; });
  }
  run(*app, steps);
  set_current_language(0);
  install_toolkit_translations("en");
  for (const Seen& s : seen) std::printf("%s: %d px free on the left, %d on the right\n", s.text.toStdString().c_str(), s.left, s.right);
}

TEST_F(ShellGui, OpenDialogs) {
  pages(dir / "other", 2);
  std::filesystem::create_directories(dir / "files");
  // Only the names matter to the listing, so one byte of content is enough. The upper-case ending
  // checks that the filter ignores case.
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
         // A cancelled dialog must leave the app without a book.
         EXPECT_FALSE(app->book);
         key(qt(*app), Qt::Key_O, Qt::ControlModifier);
         return true;
       },
       [&] {
         dialog = modal<QFileDialog>();
         if (!dialog) return false;
         // Again a child of Qt's own dialog, found by its object name; typing the path and
         // pressing Return stands for picking the folder.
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
         // The model reads a folder in the background, so the names are collected in a separate
         // step that can be repeated.
         dialog->setDirectory(QString::fromStdString((dir / "files").string()));
         return true;
       },
       [&] {
         auto* model = dialog->findChild<QFileSystemModel*>();
         if (!model) return false;
         const QModelIndex root = model->index(QString::fromStdString((dir / "files").string()));
         // The model loads a folder's entries on demand; without this request the row count could
         // stay at 0.
         if (model->canFetchMore(root)) model->fetchMore(root);
         // The step may run several times, and names from an earlier try must not pile up.
         listed.clear();
         for (int r = 0; r < model->rowCount(root); ++r) {
           const QModelIndex i = model->index(r, 0, root);
           listed.push_back(model->fileName(i).toStdString());
         }
         // Still empty means the folder has not been read yet: leave the dialog open and look
         // again.
         if (listed.empty()) return false;
         dialog->reject();
         return true;
       },
       [&] { return *app->modal_open == 0; }});
  EXPECT_NE(std::find(listed.begin(), listed.end(), "X.JPG"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "y.svg"), listed.end());
}

}  // namespace
}  // namespace quillmere
