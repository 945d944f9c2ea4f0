// The viewer adopting what the settings window committed, and letting the
// window go after a close.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/language.hpp"
#include "app/settings_page.hpp"
#include "base/log.hpp"
#include "fake_window.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// Puts an App through the adoption of settings edited in a settings window, using a fake window
// and a fake event loop. The fixture builds a page over a shared SettingsWindow state and hands
// both to the App as its open settings window. A test edits the copy in that state and marks it
// changed, then sends SettingsChanged or calls sync_settings_window. It then checks what reached
// app->settings, the view, the main window and the page. The current language, LC_ALL and the
// config directory are process-wide, so the fixture sets them before it creates the App.
std::string title_text(varnikui::DocumentHandle& page) {
  varnikui::UiNode* title = varnikui::get_element_by_id(page.document(), "pane-title", 10);
  std::size_t length = 0;
  const char* text = title ? varnikui::get_text_content(title, &length) : nullptr;
  return text ? std::string(text, length) : std::string();
}

class SettingsApply : public ::testing::Test {
 protected:
  void SetUp() override {
    override_config_dir_for_tests(dir.path());
    set_current_language(language_index("en"));
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    AppInit init = test_init();
    // Reports success without running the function it is given, so work handed to the spawner
    // never happens in these tests.
    init.spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    SettingsWindowRecord record;
    auto page = varnikui::DocumentHandle::create();
    ASSERT_TRUE(page);
    // The unique_ptr gives up the page and the record takes it in the same statement, so the page
    // has one owner throughout.
    record.page.reset(page->release());
    record.state = std::make_shared<BorrowCell<SettingsWindow>>(SettingsWindow(app->proxy, app->settings));
    build_settings_page(*record.page, record.state);
    app->settings_window = std::move(record);
  }
  void TearDown() override {
    ::unsetenv("LC_ALL");
    set_current_language(language_index("en"));
    app.reset();
  }

  // What a listener's commit leaves behind, without the file.
  void commit(const std::function<void(Settings&)>& edit) {
    // The borrow ends when this function returns, before adopt sends the event that makes the App
    // use the same cell.
    auto w = app->settings_window->state->borrow_mut();
    edit(w->settings);
    w->changed = true;
  }
  void adopt(const std::function<void(Settings&)>& edit) {
    commit(edit);
    app->on_app_event(loop, AppEvent::SettingsChanged{}, app->clock.now());
  }
  varnikui::DocumentHandle& page() { return *app->settings_window->page; }
  // A rebuild replaces the root element, so an attribute put on the old root is gone afterwards.
  // An unmarked page also counts as rebuilt, so this must run before the change under test.
  void mark_page() { ASSERT_TRUE(page().root()->set_attribute("data-mark", "1")); }
  bool page_rebuilt() { return !page().root()->get_attribute("data-mark"); }

  TempDir dir;
  FakeLoop loop;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

TEST_F(SettingsApply, LanguageChangeSwitchesTextsAndRebuildsThePage) {
  std::vector<std::string> args = {"quillmere", "--lang", "ko"};
  take_lang_options(args);
  ASSERT_TRUE(language_override());
  log::CaptureSink capture;
  mark_page();
  // A language chosen in the settings replaces the one given by --lang, and the override is
  // dropped with it.
  adopt([](Settings& s) { s.language = "de"; });
  EXPECT_EQ(current_language(), language_index("de"));
  EXPECT_FALSE(language_override());
  EXPECT_TRUE(page_rebuilt());
  EXPECT_EQ(title_text(page()), "Allgemein");
  EXPECT_TRUE(capture.contains("Quillmere::app", {"언어를 바꿨습니다", "lang=de"}));

  // "system" on a German desktop: the same language, but the text changed.
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // The rebuild above removed the first mark, so the page needs a new one.
  mark_page();
  adopt([](Settings& s) { s.language = "system"; });
  EXPECT_EQ(current_language(), language_index("de"));
  EXPECT_TRUE(page_rebuilt());
  EXPECT_EQ(app->settings.language, "system");

  // Another field only: no rebuild.
  mark_page();
  adopt([](Settings& s) { s.esc_quits = false; });
  EXPECT_FALSE(page_rebuilt());
  EXPECT_FALSE(app->settings.esc_quits);
}

TEST_F(SettingsApply, StartFitKeepsAZoomTheUserSet) {
  // The pan is not zero, so a refit would show: fitting again moves it to 0, 0, as the second half
  // of the test expects.
  app->view.restore({FitMode::Custom, app->view.zoom(), app->view.rotation(), {30, -12}});
  adopt([](Settings& s) { s.start_fit = StartFit::Width; });
  EXPECT_EQ(app->view.fit_mode(), FitMode::Custom);
  EXPECT_EQ(app->view.pan(), (std::pair<float, float>{30, -12}));
  EXPECT_EQ(app->settings.start_fit, StartFit::Width);

  // Same pan, but a fit mode in place of a custom zoom: now the new start fit applies at once.
  app->view.restore({FitMode::Window, app->view.zoom(), app->view.rotation(), app->view.pan()});
  adopt([](Settings& s) { s.start_fit = StartFit::Height; });
  EXPECT_EQ(app->view.fit_mode(), FitMode::Height);
  EXPECT_EQ(app->view.pan(), (std::pair<float, float>{0, 0}));
}

TEST_F(SettingsApply, LevelAndViewModesFollowTheCopy) {
  adopt([](Settings& s) { s.always_on_top = true; });
  adopt([](Settings& s) { s.show_minimap = false; });
  adopt([](Settings& s) { s.always_on_top = false; });
  // Three adoptions but two calls: the minimap change leaves the level alone, or the list would
  // read true, true, false.
  EXPECT_EQ(window->top_levels, (std::vector<bool>{true, false}));
  EXPECT_FALSE(app->always_on_top_applied);

  adopt([](Settings& s) { s.view_mode = ViewMode::DualLtr; });
  EXPECT_EQ(app->dual_mode, DualMode::DualLtr);
  EXPECT_FALSE(app->webtoon);
  adopt([](Settings& s) { s.view_mode = ViewMode::DualRtl; });
  EXPECT_EQ(app->dual_mode, DualMode::DualRtl);
  adopt([](Settings& s) { s.view_mode = ViewMode::Single; });
  EXPECT_EQ(app->dual_mode, DualMode::Single);
  adopt([](Settings& s) { s.view_mode = ViewMode::Webtoon; });
  EXPECT_TRUE(app->webtoon);
  EXPECT_EQ(app->dual_mode, DualMode::Single);
  // Goes straight from webtoon to two pages, so the App has to clear webtoon itself, and takes
  // cover_alone from the same commit.
  adopt([](Settings& s) {
    s.view_mode = ViewMode::DualRtl;
    s.cover_alone = true;
  });
  EXPECT_FALSE(app->webtoon);
  EXPECT_EQ(app->dual_mode, DualMode::DualRtl);
  EXPECT_TRUE(app->cover_alone);
}

TEST_F(SettingsApply, UnwritableLogFolderShowsAToast) {
  // A regular file stands where a parent folder would be, so no folder or log file can be created
  // below it.
  write_file(dir / "blocker", "x");
  override_config_dir_for_tests(dir / "blocker" / "inside");
  adopt([](Settings& s) { s.log_file = true; });
  // Put back before the assertions, since a failing ASSERT leaves the test at once.
  override_config_dir_for_tests(dir.path());
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, "Cannot create the log file");
  EXPECT_TRUE(app->settings.log_file);
}

TEST_F(SettingsApply, QuickCommitsAreAdoptedOnce) {
  // Both edits land in the same copy before any event is handled, so one adoption has to bring
  // over both.
  commit([](Settings& s) { s.esc_quits = false; });
  commit([](Settings& s) { s.confirm_delete = false; });
  app->on_app_event(loop, AppEvent::SettingsChanged{}, app->clock.now());
  EXPECT_FALSE(app->settings.esc_quits);
  EXPECT_FALSE(app->settings.confirm_delete);
  EXPECT_FALSE(app->settings_window->state->borrow()->changed);
  // The second event finds nothing to adopt: the live value stays.
  app->settings.esc_quits = true;
  app->on_app_event(loop, AppEvent::SettingsChanged{}, app->clock.now());
  EXPECT_TRUE(app->settings.esc_quits);
}

TEST_F(SettingsApply, CloseFocusesTheMainWindowAndDropsTheWindow) {
  // A weak pointer, because a shared one would itself keep the state alive and expired() could not
  // become true.
  std::weak_ptr<BorrowCell<SettingsWindow>> state = app->settings_window->state;
  app->settings_window->state_byte = 1;
  const Settings before = app->settings;
  app->sync_settings_window();
  EXPECT_FALSE(app->settings_window);
  EXPECT_EQ(window->activations, 1);
  // Nothing else holds the state: the page's listeners went with it.
  EXPECT_TRUE(state.expired());
  // An event that arrives after the close finds no settings window and must change nothing, nor
  // activate the main window again.
  app->on_app_event(loop, AppEvent::SettingsChanged{}, app->clock.now());
  EXPECT_EQ(app->settings, before);
  EXPECT_EQ(window->activations, 1);
}

TEST_F(SettingsApply, ChangeAndCloseInOneTurn) {
  commit([](Settings& s) { s.wheel_pages = true; });
  app->settings_window->state_byte = 1;
  // No SettingsChanged is sent here, so the sync itself has to adopt the edit before it drops the
  // record that holds it.
  app->sync_settings_window();
  EXPECT_TRUE(app->settings.wheel_pages);
  EXPECT_FALSE(app->settings_window);
}

}  // namespace
}  // namespace quillmere
