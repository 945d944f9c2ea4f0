// The open-with chooser on a desktop of its own: two programs for image/png
// and a per-desktop list that gives png to one of them. GIO reads the
// desktop's folders once per process, so the folders are made in main and
// shared by the tests; each test writes the lists it needs.

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "app/assoc_picker.hpp"
#include "app/config.hpp"
#include "app/file_assoc.hpp"
#include "app/formats.hpp"
#include "app/settings_page.hpp"
#include "base/log.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "varnikui/events.hpp"
#include "varnikui/view.hpp"
#include "command_output.hpp"
#include "wm_ready.hpp"

namespace fs = std::filesystem;

namespace quillmere {
namespace {

using vlib::testing::command_output;

using testing_support::read_file;
using testing_support::write_file;

// Set once by main before the tests run, and read by the fixture from then on.
fs::path& picker_home() {
  static fs::path home;
  return home;
}

// Runs the event loop until the condition holds or ten seconds have passed. The condition is asked
// once more at the end, so the result reflects the final state and not just the timeout.
bool spin_for(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Finds the dialog by object name, because the page opens it and hands out no pointer. A chooser
// that is hidden but not yet deleted does not count.
QDialog* shown_chooser() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "quillmere-open-with" && w->isVisible()) return qobject_cast<QDialog*>(w);
  return nullptr;
}

// Builds the real settings page over a bare owner window, with png given to another program, and
// drives it through page events as a user would.
class OpenWithPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path& home = picker_home();
    // Only the configuration is wiped between tests. The data folder with the programs has to
    // stay, since GIO reads it just once.
    fs::remove_all(home / "config");
    fs::create_directories(home / "config");
    override_config_dir_for_tests(home / "config");
    set_current_language(language_index("en"));
    // The desktop gives png to the painter.
    write_file(home / "config" / "x-test-mimeapps.list", "[Default Applications]\nimage/png=painter.desktop;\n");

    owner.setGeometry(300, 200, 640, 480);
    owner.show();
    // The window must be on screen before a chooser can be placed over it as its transient child.
    ASSERT_TRUE(spin_for([&] { return owner.isExposed(); }));

    auto created = varnikui::DocumentHandle::create();
    ASSERT_TRUE(created);
    page = std::move(*created);
    // The page needs somewhere to send its events; this proxy drops them, as no application loop
    // is running.
    SettingsWindow w(EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings{});
    // Both sets are filled in before the page is built, so its first picture matches what is
    // stored.
    w.associations.registered = registered_extension_set();
    w.associations.blocked = blocked_extension_set();
    // A borrowed pointer. owner is the first member declared and so the last destroyed, after page
    // and state.
    w.window = &owner;
    state = std::make_shared<BorrowCell<SettingsWindow>>(std::move(w));
    build_settings_page(*page, state);

    // The page marks its boxes and tags with a group's index, so the test looks up which group
    // holds png instead of fixing a number.
    const auto groups = association_groups();
    for (std::size_t i = 0; i < groups.size(); ++i)
      for (const FormatRow* row : groups[i])
        if (row->extension == "png") png_group = std::to_string(i);
    ASSERT_FALSE(png_group.empty());
  }

  void TearDown() override {
    // The chooser goes first and its events are handled while the page still exists; only then are
    // the associations undone.
    finish_open_with_picker();
    QApplication::processEvents();
    // page is null when SetUp stopped before creating it.
    if (page) unregister_all_extensions();
    wait_for_association_caches();
  }

  // Gives the first match or null, so a caller that passes the result on relies on the element
  // being there.
  varnikui::UiNode* one(const std::string& selector) {
    auto found = page->query_selector_all(selector);
    return found.empty() ? nullptr : found.front().node;
  }
  varnikui::UiNode* png_tag() { return one("#ext-grid .tag[data-group=\"" + png_group + "\"]"); }
  // The tag is always in the page; the class "off" is what hides it.
  bool tag_shown() { return varnikui::class_has(png_tag(), "off", 3) == 0; }

  // Setting the box alone tells nobody, so the change event is sent as well, after the new state
  // is in place for the handler to read.
  void tick_png() {
    varnikui::UiNode* box = one("#ext-grid input[data-group=\"" + png_group + "\"]");
    varnikui::set_checked(box, 1);
    varnikui::UiEvent e;
    varnikui::init_event(&e, varnikui::UI_EVENT_CHANGE, box);
    varnikui::dispatch_event(&e);
  }
  void click_tag() { varnikui::dispatch_mouse_event(varnikui::UI_EVENT_CLICK, png_tag(), 5, 5, 0, 0); }

  // Joins file name and label, as in painter.desktop=Painter, so one comparison checks both. A
  // missing list gives an empty result.
  static std::vector<std::string> offered(QDialog* chooser) {
    std::vector<std::string> ids;
    auto* list = chooser->findChild<QListWidget*>("quillmere-open-with-list");
    for (int i = 0; list && i < list->count(); ++i)
      ids.push_back(list->item(i)->data(Qt::UserRole).toString().toStdString() + "=" +
                    list->item(i)->text().toStdString());
    return ids;
  }
  // Goes through the button's own click, so the dialog's normal accept or reject path runs.
  static void press(QDialog* chooser, QDialogButtonBox::StandardButton which) {
    chooser->findChild<QDialogButtonBox*>("quillmere-open-with-buttons")->button(which)->click();
  }

  QWindow owner;
  std::unique_ptr<varnikui::DocumentHandle> page;
  SharedSettingsWindow state;
  std::string png_group;
};

TEST_F(OpenWithPicker, ChoosingQuillmereMakesItTheDefaultAndClearsTheTag) {
  tick_png();
  // Ticking registers png, but the desktop's own list still names the painter and outranks it.
  // That is what blocks png and brings up the tag.
  ASSERT_TRUE(state->borrow()->associations.blocked.contains("png"));
  ASSERT_TRUE(tag_shown());
  EXPECT_EQ(command_output("xdg-mime query default image/png"), "painter.desktop");

  log::CaptureSink capture;
  click_tag();
  QDialog* chooser = shown_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_FALSE(capture.contains("Quillmere::settings", {"기본 앱 선택 창을 띄우지 못했습니다"}));
  EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
  // Being modal to the owner is not enough for the window manager: the transient parent is what
  // ties the two windows together on screen.
  EXPECT_EQ(chooser->windowHandle()->transientParent(), &owner);
  const std::vector<std::string> ids = offered(chooser);
  for (const char* id : {"painter.desktop=Painter", "quillmere.desktop=Quillmere", "viewer.desktop=Viewer"})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  // Quillmere is the row offered first; the user takes it.
  auto* list = chooser->findChild<QListWidget*>("quillmere-open-with-list");
  ASSERT_EQ(list->currentItem()->data(Qt::UserRole).toString(), "quillmere.desktop");
  // Turns null when the dialog is deleted, so the wait below proves that the chooser does not
  // merely hide.
  QPointer<QDialog> gone = chooser;
  press(chooser, QDialogButtonBox::Ok);
  EXPECT_TRUE(spin_for([&] { return !gone; }));

  EXPECT_FALSE(tag_shown());
  EXPECT_FALSE(state->borrow()->associations.blocked.contains("png"));
  wait_for_association_caches();
  EXPECT_EQ(command_output("xdg-mime query default image/png"), "quillmere.desktop");
  // Quillmere is put in front and the painter is kept behind it, so the earlier choice is not
  // lost.
  EXPECT_TRUE(read_file(picker_home() / "config" / "x-test-mimeapps.list")
                  .starts_with("[Default Applications]\nimage/png=quillmere.desktop;painter.desktop;"));
}

// The chooser says what it chooses, in the user's language, buttons included.
TEST_F(OpenWithPicker, TheChooserIsTitledInTheUsersLanguage) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"en", "Choose the program that opens .png files", "OK", "Cancel"},
      {"de", "Programm zum Öffnen von .png-Dateien wählen", "OK", "Abbrechen"},
      {"ja", ".png ファイルを開くプログラムを選択", "OK", "キャンセル"},
      {"ru", "Выберите программу для открытия файлов .png", "ОК", "Отмена"},
  };
  // Ticked once for all languages: each round ends in Cancel, which leaves the tag up for the next
  // click.
  tick_png();
  for (const auto& [language, title, ok, cancel] : cases) {
    SCOPED_TRACE(language);
    // Set before the click, because each round expects a newly opened chooser to carry the new
    // language.
    set_current_language(language_index(language));
    click_tag();
    QPointer<QDialog> chooser = shown_chooser();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->windowTitle().toStdString(), title);
    auto* buttons = chooser->findChild<QDialogButtonBox*>("quillmere-open-with-buttons");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text().toStdString(), ok);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), cancel);
    press(chooser, QDialogButtonBox::Cancel);
    // Waits for the old dialog to go, so that the next lookup cannot find it.
    EXPECT_TRUE(spin_for([&] { return !chooser; }));
  }
  set_current_language(language_index("en"));
}

// Under a real window manager the German chooser's title bar holds the whole
// title, and the question is asked inside as well. The shot is left in
// settings-shots/ for a person to look at.
TEST_F(OpenWithPicker, TheGermanTitleIsWholeUnderOpenbox) {
  if (QStandardPaths::findExecutable("openbox").isEmpty()) GTEST_SKIP() << "needs openbox";
  QProcess wm;
  wm.start("openbox", {"--sm-disable"});
  ASSERT_TRUE(wm.waitForStarted());
  ASSERT_TRUE(testing_support::wait_for_window_manager()) << "openbox does not answer";
  set_current_language(language_index("de"));
  tick_png();
  click_tag();
  QPointer<QDialog> chooser = shown_chooser();
  ASSERT_TRUE(chooser);
  const QString title = chooser->windowTitle();
  EXPECT_EQ(title.toStdString(), "Programm zum Öffnen von .png-Dateien wählen");
  // Framed once the manager has told the window its frame; painted once the
  // manager answers a later request.
  ASSERT_TRUE(spin_for([&] {
    return chooser->windowHandle()->isExposed() && chooser->frameGeometry() != chooser->geometry();
  }));
  ASSERT_TRUE(testing_support::wait_for_window_manager());
  QApplication::processEvents();
  const QRect frame = chooser->frameGeometry();
  QFont bold = QApplication::font();
  // Measured in bold to allow for a title bar that draws its text wider than the normal font.
  bold.setBold(true);
  EXPECT_GT(chooser->width(), QFontMetrics(bold).horizontalAdvance(title)) << "the title bar is narrower than its title";
  EXPECT_TRUE(chooser->screen()->availableGeometry().contains(frame));
  // No resize handle under the buttons: the frame is as deep below as beside.
  EXPECT_EQ(frame.bottom() - chooser->geometry().bottom(), chooser->geometry().left() - frame.left());
  auto* question = chooser->findChild<QLabel*>("quillmere-open-with-question");
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->text(), title);
  const fs::path out = fs::current_path() / "settings-shots";
  fs::create_directories(out);
  // Window 0 stands for the whole screen, so the cut-out includes the frame drawn by the manager,
  // which the dialog's own window does not contain.
  const QImage shot = chooser->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
  EXPECT_TRUE(shot.save(QString::fromStdString((out / "chooser-de.png").string())));
  press(chooser, QDialogButtonBox::Cancel);
  EXPECT_TRUE(spin_for([&] { return !chooser; }));
  set_current_language(language_index("en"));
  wm.terminate();
  // Asks first and forces after five seconds, so no window manager is left to affect a later test.
  if (!wm.waitForFinished(5000)) wm.kill();
}

// Cancelled, or closed by the page (a new pick, the window active again):
// nothing changes, and only one chooser is ever up.
TEST_F(OpenWithPicker, ACancelledOrClosedChooserChangesNothing) {
  tick_png();
  click_tag();
  QPointer<QDialog> first = shown_chooser();
  ASSERT_TRUE(first);
  click_tag();  // the page closes the first before it opens another
  EXPECT_TRUE(spin_for([&] { return !first; }));
  QPointer<QDialog> second = shown_chooser();
  ASSERT_TRUE(second);
  auto* list = second->findChild<QListWidget*>("quillmere-open-with-list");
  // Picks a row before cancelling, to show that a selection has no effect until OK is pressed.
  list->setCurrentRow(0);
  press(second, QDialogButtonBox::Cancel);
  EXPECT_TRUE(spin_for([&] { return !second; }));

  click_tag();
  QPointer<QDialog> third = shown_chooser();
  ASSERT_TRUE(third);
  // Closes the third chooser from outside, with no button pressed; this must count as no choice as
  // well.
  finish_open_with_picker();
  EXPECT_TRUE(spin_for([&] { return !third; }));

  EXPECT_TRUE(tag_shown());
  // Compared as a whole, so even an added line or a reordered entry would show.
  EXPECT_EQ(read_file(picker_home() / "config" / "x-test-mimeapps.list"),
            "[Default Applications]\nimage/png=painter.desktop;\n");
  EXPECT_EQ(command_output("xdg-mime query default image/png"), "painter.desktop");
}

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The desktop's folders, before anything asks GIO about them.
  const fs::path home = fs::temp_directory_path() / ("quillmere_picker_" + std::to_string(::getpid()));
  // An earlier run with the same process ID may have left its folder behind.
  fs::remove_all(home);
  fs::create_directories(home / "data" / "applications");
  // The fixture takes its paths from here, so this has to be set before RUN_ALL_TESTS.
  quillmere::picker_home() = home;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (home / "etc").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", "/usr/share", 1);  // the system's MIME database
  ::setenv("XDG_CURRENT_DESKTOP", "X-Test", 1);
  for (const char* name : {"painter", "viewer"}) {
    std::string title = name;
    // Upper-cases the first letter, valid for a to z only: painter gives the label Painter that
    // the chooser is expected to show.
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    quillmere::testing_support::write_file(home / "data" / "applications" / (std::string(name) + ".desktop"),
                                           "[Desktop Entry]\nType=Application\nName=" + title +
                                               "\nExec=/bin/true %f\nMimeType=image/png;\n");
  }
  // A platform chosen by the caller is respected; xcb is only the fallback.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // QApplication keeps referring to the argument count and strings for as long as it lives, hence
  // the static storage.
  static int qt_argc = 1;
  static char qt_name[] = "app_picker_gui_tests";
  static char* qt_argv[] = {qt_name, nullptr};
  QApplication app(qt_argc, qt_argv);
  const int rc = RUN_ALL_TESTS();
  // Cache work may still be using the folder, so it has to finish before the folder is removed.
  quillmere::wait_for_association_caches();
  fs::remove_all(home);
  return rc;
}
