// UI actions, the menus' content, and deleting the current file.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>


#include "app/app.hpp"
#include "app/log.hpp"
#include "app/settings_page.hpp"
#include "platform/menus.hpp"
#include "base/log.hpp"
#include "fake_window.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "stand_in_opener.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// std::get throws std::bad_variant_access when the entry is of another kind, so a menu whose order
// has shifted fails the test instead of comparing the wrong thing. The reference points into m,
// which must outlive it.
const MenuItem::Item& item(const MenuItem& m) { return std::get<MenuItem::Item>(m.entry); }
const MenuItem::Submenu& submenu(const MenuItem& m) { return std::get<MenuItem::Submenu>(m.entry); }

// Gives each test an App with a fake window and loop and a five-page folder book. Tests call menu
// builders and run_action directly, then read the app's state. The app is declared last, so it is
// destroyed before the window, loop and folder it uses.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before make_app, so that settings loaded or saved by the app stay in the temporary
    // folder. The language is fixed for the same reason: the tests compare English labels and
    // toasts word for word.
    override_config_dir_for_tests(dir.path());
    set_current_language(0);
    make_app({}, BookKind::Folder, 5);
  }
  // Replaces the app but keeps the same window, so window state such as fullscreen carries over to
  // the new app.
  void make_app(Settings s, BookKind kind, int pages) {
    AppInit init = test_init(std::move(s));
    // Reports success and drops the job. Whatever the app hands to this spawner never finishes, so
    // decoded images have to be put in place by the tests.
    init.spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    Book b;
    b.kind = kind;
    // Every kind but Folder gets the same path, a PDF book included. Neither this file nor the
    // pages exist on disk here; tests that touch files create them.
    b.location = kind == BookKind::Folder ? dir.path() : dir / "book.cbz";
    for (int i = 0; i < pages; ++i) b.entries.push_back("p" + std::to_string(i) + ".png");
    // Set directly, without the opening path, so the book is there at once and current stays at
    // its starting value.
    app->book = b;
  }
  // The labels of a menu level, "-" for a separator, with [x] for checked and (off) for greyed.
  static std::vector<std::string> labels(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const MenuItem& m : items) {
      if (std::holds_alternative<MenuItem::Separator>(m.entry)) out.push_back("-");
      else if (auto* i = std::get_if<MenuItem::Item>(&m.entry))
        out.push_back((i->checked ? "[x] " : "") + i->label + (i->enabled ? "" : " (off)"));
      else out.push_back(submenu(m).label + " >");
    }
    return out;
  }
  TempDir dir;
  FakeLoop loop;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

TEST_F(Actions, ViewMenuContentAndChecks) {
  std::vector<UiAction> actions;
  app->settings.fit_upscale = true;
  // Thirteen rows, three of them separators, which leaves the ten actions checked below. The cover
  // and wide-page options are grey because the app shows single pages.
  EXPECT_EQ(labels(app->view_menu_items(actions)),
            (std::vector<std::string>{"[x] Enlarge small images to fit", "-", "[x] Fit to Window", "Original Size",
                                      "Fit Width", "Fit Height", "-", "Two Pages (Left to Right)",
                                      "Two Pages (Right to Left)", "First Page as Cover (off)",
                                      "Wide Pages Alone (off)", "-", "Webtoon (Continuous)"}));
  // One action per item, the greyed ones without one; ids follow the list.
  ASSERT_EQ(actions.size(), 10u);
  EXPECT_EQ(actions[0].id, 20);
  // Index 7 is "First Page as Cover", the eighth item once separators are skipped. A greyed item
  // still takes a slot, so the ids of later items do not shift.
  EXPECT_TRUE(actions[7].none());

  actions.clear();
  app->dual_mode = DualMode::DualRtl;
  app->smart_pairs = true;
  // In a two-page mode the enlarge row and its separator are gone although fit_upscale is still
  // true, no fit row is checked, and the two pairing options become available.
  EXPECT_EQ(labels(app->view_menu_items(actions)),
            (std::vector<std::string>{"Fit to Window", "Original Size", "Fit Width", "Fit Height", "-",
                                      "Two Pages (Left to Right)", "[x] Two Pages (Right to Left)",
                                      "First Page as Cover", "[x] Wide Pages Alone", "-", "Webtoon (Continuous)"}));
  actions.clear();
  app->dual_mode = DualMode::Single;
  app->webtoon = true;
  auto strip = labels(app->view_menu_items(actions));
  // The strip also starts at the fit rows, without the enlarge row and without a check mark on the
  // first.
  EXPECT_EQ(strip.front(), "Fit to Window");
  EXPECT_EQ(strip.back(), "[x] Webtoon (Continuous)");
  actions.clear();
  app->webtoon = false;
  app->view.set_fit_mode(FitMode::Custom);
  auto custom = labels(app->view_menu_items(actions));
  // With a custom zoom neither row carries "[x]". Being at index 0, "Fit to Window" also shows
  // that the enlarge row is hidden in single-page mode when the fit is not to the window.
  EXPECT_EQ(custom[0], "Fit to Window");
  EXPECT_EQ(custom[1], "Original Size");
}

TEST_F(Actions, ContextMenuGreysWhatCannotBeDone) {
  struct Case {
    bool book;
    BookKind kind;
    bool reveal, remove;
  };
  // Revealing needs only an open book, while deleting needs a folder book, since a page inside an
  // archive or a PDF is not a file of its own.
  const Case cases[] = {{false, BookKind::Folder, false, false},
                        {true, BookKind::Folder, true, true},
                        {true, BookKind::Archive, true, false},
                        {true, BookKind::Pdf, true, false}};
  for (const Case& c : cases) {
    make_app({}, c.kind, 3);
    if (!c.book) app->book.reset();
    std::vector<UiAction> actions;
    const auto items = app->context_menu_items({}, actions);
    // The count stays at twelve in all four cases: entries are greyed, not left out, which is what
    // makes the fixed indexes 2, 3, 5 and 8 usable.
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(item(items[3]).label, tr("ctx.reveal"));
    EXPECT_EQ(item(items[3]).enabled, c.reveal);
    EXPECT_EQ(item(items[8]).enabled, c.remove);
    EXPECT_TRUE(submenu(items[2]).items.empty());  // shown greyed by the menu
  }
  // Recent entries: literal ampersands, ids counted across submenus.
  std::vector<UiAction> actions;
  const auto items = app->context_menu_items({"/x/R&D.png", "/y/a.cbz"}, actions);
  const auto& recent = submenu(items[2]).items;
  ASSERT_EQ(recent.size(), 2u);
  // The ampersand is doubled because a single one in a menu label marks the next letter as its
  // shortcut.
  EXPECT_EQ(item(recent[0]).label, "R&&D.png");
  EXPECT_EQ(item(recent[1]).id, 4u);
  // An item's id is its place in actions plus one: id 4 is actions[3]. The last field is the index
  // in the recent list, here 1 for "/y/a.cbz".
  EXPECT_EQ(actions[3], (UiAction{10, 0, 1}));
  const auto& view = submenu(items[5]).items;
  EXPECT_EQ(item(view[0]).id, 6u);  // after open, folder, two recent entries and reveal
  EXPECT_EQ(actions.back().id, 13);
}

TEST_F(Actions, ShowInFolderSelectsTheFileThatHoldsThePage) {
  // A folder book gives the page's own file. No p0.png exists here, so the answer comes from the
  // book's data and not from a look at the disk.
  EXPECT_EQ(app->reveal_target(), dir / "p0.png");
  make_app({}, BookKind::Archive, 2);
  EXPECT_EQ(app->reveal_target(), dir / "book.cbz");
  make_app({}, BookKind::Pdf, 2);
  app->current = 1;
  EXPECT_EQ(app->reveal_target(), dir / "book.cbz");
  app->current = 7;  // outside the book: the book itself
  EXPECT_EQ(app->reveal_target(), dir / "book.cbz");
  app->book.reset();
  EXPECT_EQ(app->reveal_target(), std::nullopt);
}

TEST_F(Actions, ViewActionsZoomRotateAndDrags) {
  // Image and size are filled in by hand, because no decode finishes with this spawner and the
  // scale is worked out from the page size.
  app->image = std::make_shared<const DecodedImage>();
  app->image_size = std::make_pair(2000.0f, 1000.0f);
  const float start = app->display_scale();
  app->run_action(loop, {4}, app->clock.now());
  EXPECT_FLOAT_EQ(app->display_scale(), start * 1.25f);
  app->run_action(loop, {5}, app->clock.now());
  // Compared as floats with tolerance, since multiplying by 1.25 and undoing it may leave a
  // rounding difference.
  EXPECT_FLOAT_EQ(app->display_scale(), start);
  for (int i = 0; i < 4; ++i) {
    // Puts a pan of (3, 4) back before each turn while keeping fit, zoom and rotation, so every
    // one of the four turns has to clear it anew. Four turns come round to rotation 0.
    app->view.restore({app->view.fit_mode(), app->view.zoom(), app->view.rotation(), {3, 4}});
    app->run_action(loop, {6}, app->clock.now());
    EXPECT_EQ(app->view.pan(), (std::pair<float, float>{0, 0}));
  }
  EXPECT_EQ(app->view.rotation(), 0);
  // None of these four ids may turn the page or end the loop.
  for (std::uint8_t id : {26, 27, 28, 29}) app->run_action(loop, {id}, app->clock.now());
  EXPECT_EQ(app->current, 0u);
  EXPECT_EQ(loop.exits, 0);
  // This action raises a flag. The exit count further down is exactly 1, so closing by flag and
  // exiting must not add up to two.
  app->run_action(loop, {13}, app->clock.now());
  EXPECT_TRUE(app->close_requested);
  // The same action enters and leaves fullscreen, so it has to read the window's present state.
  app->run_action(loop, {0, 1}, app->clock.now());
  EXPECT_TRUE(window->fullscreen);
  app->run_action(loop, {0, 1}, app->clock.now());
  EXPECT_FALSE(window->fullscreen);
  app->run_action(loop, {0, 2}, app->clock.now());
  EXPECT_EQ(loop.exits, 1);
  app->run_action(loop, {30}, app->clock.now());
  EXPECT_FALSE(app->settings.show_minimap);
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, tr("toast.minimapOff"));
}

TEST_F(Actions, SettingsWindowThatCannotOpenLeavesTheMainWindowUsable) {
  log::CaptureSink capture;
  app->run_action(loop, {7}, app->clock.now());
  // Tried twice, so that a first failure which left something behind would show. modal_open must
  // be back at 0, and the page action below must still work.
  app->run_action(loop, {7}, app->clock.now());
  EXPECT_TRUE(capture.contains("Quillmere::app", {"환경설정 창을 열지 못했습니다: "}));
  EXPECT_EQ(*app->modal_open, 0);
  app->run_action(loop, {3}, app->clock.now());
  EXPECT_EQ(app->current, 1u);
}

TEST_F(Actions, AVanishedRecentEntryIsRemovedOnlyFromATrustedFile) {
  Settings on_disk;
  // The missing path is listed twice, around one that exists. The app was made before this save,
  // so entry 0 can only come from the list on disk.
  on_disk.recent = {(dir / "gone.png").string(), (dir / "kept").string(), (dir / "gone.png").string()};
  std::filesystem::create_directories(dir / "kept");
  on_disk.save();
  app->run_action(loop, {10, 0, 0}, app->clock.now());
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, "Not found, removed from recent: gone.png");
  // Both copies are gone: removal goes by path, not by the chosen index.
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{(dir / "kept").string()}));
  app->run_action(loop, {10, 0, 5}, app->clock.now());  // beyond the list: nothing
  EXPECT_EQ(Settings::load().recent.size(), 1u);

  // A damaged file is left as it is.
  { std::ofstream(dir / "Quillmere.toml") << "recent = [ \"" << (dir / "gone.png").string() << "\"\n broken"; }
  // The stream above is a temporary and closes at the end of its statement, so this is the size of
  // the complete damaged file.
  const auto size = std::filesystem::file_size(dir / "Quillmere.toml");
  app->run_action(loop, {10, 0, 0}, app->clock.now());
  EXPECT_EQ(std::filesystem::file_size(dir / "Quillmere.toml"), size);
}

// Adds real page files and a private trash to the fixture. The environment is shared by the whole
// process, so the old value is put back after each test.
class Deleting : public Actions {
 protected:
  void SetUp() override {
    Actions::SetUp();
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied into a string, because setenv may invalidate the pointer from getenv. nullopt means
    // the variable was unset, which TearDown tells apart from an empty value.
    saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::filesystem::create_directories(dir / "pages");
    Settings s;
    // Without the question, delete_current acts within the call and the tests can check the result
    // right after it.
    s.confirm_delete = false;
    make_app(s, BookKind::Folder, 5);
    // The pages get their own folder, apart from the trash and the settings file, which also live
    // under dir.
    app->book->location = dir / "pages";
    for (const std::string& e : app->book->entries) std::ofstream(dir / "pages" / e) << "x";
  }
  void TearDown() override {
    if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  std::optional<std::string> saved;
};

TEST_F(Deleting, GoesToTheTrashAndMovesToTheNeighbour) {
  app->current = 4;
  const std::uint64_t g = app->page_loads.generation();
  app->delete_current(app->clock.now());
  EXPECT_FALSE(std::filesystem::exists(dir / "pages" / "p4.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "Trash" / "files" / "p4.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "Trash" / "info" / "p4.png.trashinfo"));
  EXPECT_EQ(app->book->page_count(), 4u);
  // Page 4 was the last of five, so the view steps back to 3. The new generation makes answers
  // that were asked for under the old page list recognisable as stale.
  EXPECT_EQ(app->current, 3u);
  EXPECT_EQ(app->page_loads.generation(), g + 1);

  app->current = 1;
  app->delete_current(app->clock.now());
  // In the middle of the book the index stays at 1 and the next page, p2.png, slides into it.
  EXPECT_EQ(app->book->entries[1], "p2.png");
  EXPECT_EQ(app->current, 1u);

  // A confirmation answered after the book changed deletes nothing.
  app->on_app_event(loop, AppEvent::DeleteConfirmed{dir / "pages" / "p0.png", g, 0}, app->clock.now());
  EXPECT_TRUE(std::filesystem::exists(dir / "pages" / "p0.png"));
  EXPECT_EQ(app->book->page_count(), 3u);
  // The current answer does.
  app->on_app_event(loop, AppEvent::DeleteConfirmed{dir / "pages" / "p0.png", app->page_loads.generation(), 0},
                    app->clock.now());
  EXPECT_FALSE(std::filesystem::exists(dir / "pages" / "p0.png"));
}

TEST_F(Deleting, TheLastPageEmptiesTheView) {
  Settings s;
  s.confirm_delete = false;
  // The book lists one page although SetUp wrote five files. It counts as empty once its own list
  // is, whatever is left in the folder.
  make_app(s, BookKind::Folder, 1);
  app->book->location = dir / "pages";
  app->opened_paths = {dir / "pages" / "p0.png"};
  app->image_size = std::make_pair(1.0f, 1.0f);
  app->delete_current(app->clock.now());
  EXPECT_FALSE(app->book);
  EXPECT_TRUE(app->opened_paths.empty());
  EXPECT_FALSE(app->image_size);
  EXPECT_EQ(app->current, 0u);
}

TEST_F(Deleting, AFailedTrashKeepsThePageAndAnArchiveOnlyLogs) {
  std::filesystem::create_directories(dir / "data");
  // A plain file named Trash blocks the folders that would go below it, which gives the ENOTDIR
  // expected in the toast.
  std::ofstream(dir / "data" / "Trash") << "not a folder";
  app->current = 2;
  // The page is on screen; a failed delete must not make it a failed page.
  const std::uint64_t keep[] = {2};
  auto shown = std::make_shared<DecodedImage>();
  shown->width = shown->full_width = 4;
  shown->height = shown->full_height = 4;
  // 4 x 4 pixels at four bytes each make 64 bytes.
  shown->pixels.assign(64, 0);
  app->page_loads.store(2, shown, keep);
  // Page 2 is already stored, so it can be shown without a worker. page_on_screen confirms this
  // before the delete is tried.
  app->show_current(false);
  ASSERT_EQ(app->page_on_screen, 2u);
  const std::string caption = app->caption;
  // The caption counts from one: index 2 of five pages reads [3/5].
  ASSERT_NE(caption.find("p2.png [3/5]"), std::string::npos) << caption;
  app->delete_current(app->clock.now());
  EXPECT_TRUE(std::filesystem::exists(dir / "pages" / "p2.png"));
  EXPECT_FALSE(app->failed_page);
  EXPECT_EQ(app->caption, caption);
  EXPECT_EQ(app->book->page_count(), 5u);
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, "Could not move it to the Trash: " + std::generic_category().message(ENOTDIR));

  log::CaptureSink capture;
  make_app({}, BookKind::Archive, 2);
  app->delete_current(app->clock.now());
  EXPECT_TRUE(capture.contains("Quillmere::app", {"묶음 안의 항목은 지우지 않습니다"}));
  // Default settings are used here, so the refusal must come without leaving a confirmation open.
  EXPECT_EQ(*app->modal_open, 0);
}

// The menu's home page and the about pane's link share the one build setting.
TEST_F(Actions, HomePageOpensTheAboutPanesAddress) {
  // Must exist before the action runs, so that the address reaches it and not the desktop's real
  // opener. The argument is the code it ends with.
  vlib::testing::StandInOpener opener(0);
  app->run_action(loop, {12}, app->clock.now());
  // Polled, because the opener runs apart from this thread. It is started even though the app's
  // spawner drops its jobs.
  ASSERT_TRUE(vlib::testing::eventually([&] { return !opener.calls().empty(); }));
  EXPECT_EQ(opener.calls(), std::vector<std::string>{homepage_url()});
  EXPECT_EQ(homepage_url(), "https://" + std::string(homepage_host()) + "/quillmere?ver=" + std::string(APP_VERSION));
}

// A browser that cannot start is noticed: the desktop's opener ends in failure
// after it started, and the failure is logged.
TEST_F(Actions, AHomePageThatCannotBeOpenedIsLogged) {
  // Declared before the opener, so it is destroyed after it and can still catch a late failure.
  log::CaptureSink capture;
  vlib::testing::StandInOpener opener(1);
  app->run_action(loop, {12}, app->clock.now());
  // run_action returns before the opener has ended, so the log line with its code can only be
  // waited for.
  EXPECT_TRUE(vlib::testing::eventually(
      [&] { return capture.contains("quillmere_platform", {"주소 열기 실패", "url=" + homepage_url(), "code=1"}); }));
}

}  // namespace
}  // namespace quillmere
