/*
 * Drives the settings page with the events a user would cause and checks that each change lands in
 * the right places: the controls, the shared window state, the settings file and the count of
 * posted events. The page tests start with open(), which builds the page from given or default
 * settings; the helpers then put a value on a control and dispatch the change event that makes the
 * page read it. The current language is shared by the whole process, so it is chosen before the
 * page is built, except where a later change is the point. The remaining tests cover text
 * expansion, the choice of text measurer, the lookup of boolean settings by name and the borrow
 * rules of the cell that holds the state.
 */
#include "app/settings_page.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/file_assoc.hpp"
#include "backend/text.hpp"
#include "base/log.hpp"
#include "events/hit_test.hpp"
#include "dom/node.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "settings_fixture.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "stand_in_opener.hpp"
#include "text/measurer.hpp"
#include "varnikui/events.hpp"
#include "varnikui/view.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using varnikui::DocumentHandle;
using varnikui::ElementRef;
using varnikui::UiNode;

// Copies by the reported length, and turns a null result into an empty string because std::string
// cannot be built from null.
std::string text_of(UiNode* node) {
  std::size_t length = 0;
  const char* text = varnikui::get_text_content(node, &length);
  return text ? std::string(text, length) : std::string();
}

bool has_class(UiNode* node, std::string_view name) { return varnikui::class_has(node, name.data(), name.size()) != 0; }

// Adds helpers for check boxes, selects and panes. The lookups, click(), on_disk() and the post
// counter come from the base fixture.
class SettingsPageTest : public testing_support::SettingsPageFixture {
 protected:
  UiNode* check_box(std::string_view name) { return one("input[data-bool=\"" + std::string(name) + "\"]"); }
  // The page hides a whole row by a class on the box's parent element, so the input itself never
  // carries the class.
  bool row_hidden(std::string_view name) { return has_class(varnikui::parent_element(check_box(name)), "hidden"); }

  // The page takes the control's value when this event arrives, so callers set the new value
  // first.
  void change(UiNode* target) {
    varnikui::UiEvent e;
    varnikui::init_event(&e, varnikui::UI_EVENT_CHANGE, target);
    varnikui::dispatch_event(&e);
  }
  void tick(std::string_view name, bool on) {
    varnikui::set_checked(check_box(name), on);
    change(check_box(name));
  }
  // If the select refuses the index, the assertion leaves this helper before an event goes out.
  void choose(std::string_view select, int position) {
    ASSERT_EQ(varnikui::set_selected_index(by_id(select), position), varnikui::UI_OK);
    change(by_id(select));
  }
  // Names come in document order. A visible pane without a name shows up as "?", so it breaks a
  // comparison instead of vanishing from it.
  std::vector<std::string> visible_panes() {
    std::vector<std::string> out;
    for (ElementRef p : all(".pane"))
      if (!has_class(p.node, "hidden")) out.push_back(p.get_attribute("data-pane").value_or("?"));
    return out;
  }
};

TEST(SettingsText, EscapeAndKeyExpansion) {
  set_current_language(language_index("en"));
  EXPECT_EQ(html_escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
  // A key runs from "{{" to the next "}}". In the last case the key is therefore "{{app.name",
  // which is unknown and stands for itself; the remaining "}}" is copied, giving "{{app.name}}".
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"{{app.name}} - {{nav.general}}", "Quillmere - General"},
      {"x {{app.name}} y {{", "x Quillmere y {{"},       // an unclosed opening stays
      {"{{nav.view}} {{ no end", "View {{ no end"},
      {"{{no.such.key}}", "no.such.key"},               // the key itself
      {"{{<b>&amp;</b>}}", "&lt;b&gt;&amp;amp;&lt;/b&gt;"},  // texts are escaped, never markup
      {"{{ nav.view }}", " nav.view "},                 // keys are not trimmed
      {"{{{{app.name}}}}", "{{app.name}}"},             // the key "{{app.name" is unknown; no rescan
  };
  for (const Case& c : cases) EXPECT_EQ(expand_text_keys(c.in), c.out) << c.in;
}

TEST_F(SettingsPageTest, PageHoldsPanesControlsAndNotices) {
  open();
  auto root = page_->root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->get_attribute("dir"), "ltr");
  EXPECT_EQ(root->get_attribute("data-theme"), "light");
  EXPECT_EQ(all("#app").size(), 1u);
  EXPECT_EQ(all(".pane").size(), 5u);
  EXPECT_EQ(visible_panes(), std::vector<std::string>{"general"});
  EXPECT_EQ(all("input[data-bool]").size(), 12u);
  EXPECT_EQ(text_of(by_id("pane-title")), "General");

  auto languages = all("#language option");
  // One entry for the system language and then 22 languages. The position is what the page maps to
  // a stored code, so 1 is "en" and 16 is "ar" in the language test below too.
  ASSERT_EQ(languages.size(), 23u);
  EXPECT_EQ(text_of(languages[0].node), "System language");
  EXPECT_EQ(text_of(languages[1].node), "English");
  EXPECT_EQ(text_of(languages[16].node), "العربية");
  for (std::size_t i = 0; i < languages.size(); ++i) EXPECT_EQ(languages[i].get_attribute("value"), std::to_string(i));
  // The order of the labels matters: a position is the stored choice, so view_mode 2 has to be the
  // right to left pair that ViewMode::DualRtl names.
  const std::pair<std::string_view, std::vector<std::string>> selects[] = {
      {"end_of_list", {"Wrap around to the first page", "Stop", "Go to the next folder"}},
      {"start_fit", {"Fit to Window", "Original Size", "Fit Width", "Fit Height"}},
      {"view_mode", {"Single page", "Two pages (left to right)", "Two pages (right to left)", "Webtoon (continuous)"}},
  };
  for (const auto& [id, labels] : selects) {
    auto options = all("#" + std::string(id) + " option");
    // Fatal, because the loop below indexes the labels by the option's position.
    ASSERT_EQ(options.size(), labels.size()) << id;
    for (std::size_t i = 0; i < options.size(); ++i) {
      EXPECT_EQ(options[i].get_attribute("value"), std::to_string(i));
      EXPECT_EQ(text_of(options[i].node), labels[i]);
    }
  }
  // The defaults are on the controls.
  EXPECT_TRUE(varnikui::is_checked(check_box("esc_quits")));
  EXPECT_FALSE(varnikui::is_checked(check_box("log_file")));
  // Position 1 is "Stop" in the list above.
  EXPECT_EQ(varnikui::get_selected_index(by_id("end_of_list")), 1u);
  // The default view is a single page, where the setting for a cover in two-page view has no use,
  // while paging by wheel still has one.
  EXPECT_TRUE(row_hidden("cover_alone"));
  EXPECT_FALSE(row_hidden("wheel_pages"));

  EXPECT_EQ(text_of(one(".about .value[dir=ltr]")), version_text());
  EXPECT_EQ(text_of(by_id("homepage")), homepage_host());
  {
    vlib::testing::StandInOpener opener(0);
    click(by_id("homepage"));
    ASSERT_TRUE(vlib::testing::eventually([&] { return !opener.calls().empty(); }));
    EXPECT_EQ(opener.calls(), std::vector<std::string>{homepage_url()});
  }
  EXPECT_NE(one(".about img.app-icon[src=\"app-icon.png\"]"), nullptr);

  // The notices, as committed, less the marks a pre would show.
  std::string expected(OPEN_SOURCE_NOTICES.substr(3));
  // The three bytes cut off above must be the UTF-8 byte order mark; otherwise the cut would have
  // removed real text.
  ASSERT_TRUE(OPEN_SOURCE_NOTICES.starts_with("\xEF\xBB\xBF"));
  // Each tab becomes four spaces, so "a\tb" is expected as "a    b". The search resumes at the
  // replaced spot, which now holds spaces, so it moves on.
  for (std::size_t at = expected.find('\t'); at != std::string::npos; at = expected.find('\t', at))
    expected.replace(at, 1, "    ");
  const std::string notices = text_of(one("pre.notices"));
  EXPECT_EQ(notices, expected);
  EXPECT_EQ(notices.find('\t'), std::string::npos);
  EXPECT_EQ(notices.find('\r'), std::string::npos);
}

TEST_F(SettingsPageTest, DirectionFollowsTheLanguage) {
  // The first element fixes the list's type, which lets the others be plain braces. The page is
  // built anew for each code, since the direction is checked on a fresh root.
  for (auto [code, dir] : {std::pair{"ar", "rtl"}, {"he", "ltr"}, {"ko", "ltr"}}) {
    set_current_language(language_index(code));
    open();
    auto root = page_->root();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->get_attribute("dir"), dir) << code;
    EXPECT_EQ(root->get_attribute("data-theme"), "light");
  }
  set_current_language(language_index("ko"));
  open();
  EXPECT_EQ(text_of(by_id("pane-title")), std::string(lookup_text("nav.general", language_index("ko"))));
}

// The text fields' menu asks the text table when it opens, so it follows
// a language change made after the page was built.
TEST_F(SettingsPageTest, TextFieldMenuSpeaksTheCurrentLanguage) {
  // In the order of the menu's command numbers, which start at 1: command 3 is keys[2],
  // "edit.copy".
  const std::string_view keys[] = {"edit.undo", "edit.cut", "edit.copy", "edit.paste", "edit.delete", "edit.selectAll"};
  // The page is built once, in German; the loop then switches the language without a rebuild.
  set_current_language(language_index("de"));
  open();
  for (std::string_view code : {"de", "ko", "ar"}) {
    set_current_language(language_index(code));
    for (int command = 1; command <= 6; ++command) {
      std::size_t length = 0;
      const char* label = varnikui::edit_menu_label(command, &length);
      ASSERT_NE(label, nullptr);
      const std::string_view want = lookup_text(keys[command - 1], language_index(code));
      EXPECT_EQ(std::string_view(label, length), want) << code << " " << keys[command - 1];
      // The translation must differ from the English text, or a table that fell back to English
      // would pass unnoticed.
      EXPECT_NE(want, lookup_text(keys[command - 1], language_index("en"))) << code << " " << keys[command - 1];
    }
  }
  std::size_t length = 0;
  EXPECT_EQ(varnikui::edit_menu_label(7, &length), nullptr);  // redo has no row
  // The language outlives this test, so English is put back for those that follow.
  set_current_language(language_index("en"));
}

TEST_F(SettingsPageTest, ShowPaneMarksOnePaneAndItsNavItem) {
  open();
  show_pane(*page_, "assoc");
  EXPECT_EQ(visible_panes(), std::vector<std::string>{"assoc"});
  std::vector<std::string> on;
  for (ElementRef item : all("#cats .cat"))
    if (has_class(item.node, "on")) on.push_back(*item.get_attribute("data-cat"));
  EXPECT_EQ(on, std::vector<std::string>{"assoc"});
  EXPECT_EQ(text_of(by_id("pane-title")), "File Associations");

  // An unknown name hides all panes and marks no item, but the title keeps its last text because
  // there is no new one to show.
  show_pane(*page_, "nothing");
  EXPECT_TRUE(visible_panes().empty());
  EXPECT_EQ(one("#cats .cat.on"), nullptr);
  EXPECT_EQ(text_of(by_id("pane-title")), "File Associations");
}

TEST_F(SettingsPageTest, NavClicksSwitchPanesAndARebuildKeepsThePane) {
  open();
  // Unlike a direct show_pane(), which is given only the page, a click also records the pane in
  // the state. The rebuild below reads it from there.
  click(one("#cats .cat[data-cat=about]"));
  EXPECT_EQ(state().pane, "about");
  EXPECT_EQ(visible_panes(), std::vector<std::string>{"about"});
  // Between the items: the nav list itself is the target.
  click(by_id("cats"));
  EXPECT_EQ(state().pane, "about");
  EXPECT_EQ(visible_panes(), std::vector<std::string>{"about"});

  // Built into the same document again, so the counts show that the old content was replaced and
  // not added to.
  build_settings_page(*page_, state_);
  EXPECT_EQ(all("#app").size(), 1u);
  EXPECT_EQ(all("input[data-bool]").size(), 12u);
  EXPECT_EQ(visible_panes(), std::vector<std::string>{"about"});
  EXPECT_EQ(text_of(by_id("pane-title")), "About");
  // The rebuilt page's listeners answer.
  click(one("#cats .cat[data-cat=view]"));
  EXPECT_EQ(visible_panes(), std::vector<std::string>{"view"});
  // Moving between panes is no change of a setting, so nothing is posted.
  EXPECT_EQ(posted_, 0);
}

// A core application alone (the paging tests leave one behind) has no fonts
// of Qt's to measure with: text keeps the built-in measurer. In a fresh run of
// this binary, with no application of any kind yet.
TEST(SettingsPageCoreApplication, TextKeepsTheBuiltInMeasurer) {
  // The threadsafe style runs the binary again for the child process, so an application created by
  // an earlier test does not exist there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Static, because QCoreApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  // The child reports through its exit code, 0 when the built-in measurer is in use. _Exit ends it
  // without running destructors or exit handlers.
  EXPECT_EXIT(
      {
        new QCoreApplication(argc, argv);
        std::_Exit(varnikui::render_text_measurer() == varnikui::fallback_text_measurer() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Laid out in the window's size, the about pane fills the pane area and its
// notices box takes what the rows leave, in either direction; a pane taller
// than the area keeps its height and scrolls.
TEST_F(SettingsPageTest, AboutNoticesFillThePane) {
  auto rect = [this](UiNode* node) {
    varnikui::UiRect r;
    varnikui::node_absolute_rect(&r, node);
    return r;
  };
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    set_current_language(language_index(language));
    open();
    show_pane(*page_, "about");
    // Rectangles are valid only after a layout, so each change of pane or viewport is followed by
    // a new one before anything is measured.
    varnikui::view_set_viewport(page_->view(), float(SETTINGS_WIDTH), float(SETTINGS_HEIGHT));
    varnikui::document_ensure_layout(page_->document());
    const varnikui::UiRect panes = rect(one(".panes"));
    const varnikui::UiRect about = rect(one(".about"));
    const varnikui::UiRect notices = rect(one("pre.notices"));
    const float bottom = panes.y + panes.height - 16;  // the panes' bottom padding
    EXPECT_GT(panes.height, 400);
    // Both the pane and its notices box end at the same line, which shows that the box takes up
    // the height left over by the rows. Half a pixel is allowed for rounding.
    EXPECT_NEAR(about.y + about.height, bottom, 0.5);
    EXPECT_NEAR(notices.y + notices.height, bottom, 0.5);
    EXPECT_GT(notices.height, 200);
    EXPECT_NEAR(notices.width, panes.width - 48, 0.5);

    // In a low window the shortcut rows run past the area.
    show_pane(*page_, "shortcut");
    varnikui::view_set_viewport(page_->view(), float(SETTINGS_WIDTH), 300);
    varnikui::document_ensure_layout(page_->document());
    UiNode* pane = one(".pane[data-pane=shortcut]");
    const varnikui::UiRect last = rect(all(".pane[data-pane=shortcut] .row").back().node);
    // First makes sure that the rows really overflow at this height; without that, the two checks
    // after it would prove nothing.
    EXPECT_GT(last.y + last.height, rect(one(".panes")).y + rect(one(".panes")).height);
    EXPECT_GE(rect(pane).y + rect(pane).height, last.y + last.height);
    // The scroll range reaches the pane's end.
    EXPECT_GE(one(".panes")->box->content_height, rect(pane).height);
  }
}

TEST_F(SettingsPageTest, RowsFollowTheViewMode) {
  open();
  // Each position differs from the one before it, starting from the default 0, so every step is a
  // real change and must commit exactly once.
  struct Case {
    int position;
    ViewMode mode;
    bool dual_hidden, wheel_hidden;
  } cases[] = {
      {1, ViewMode::DualLtr, false, false},
      {0, ViewMode::Single, true, false},
      {2, ViewMode::DualRtl, false, false},
      {3, ViewMode::Webtoon, true, true},
      {0, ViewMode::Single, true, false},
  };
  int commits = 0;
  for (const Case& c : cases) {
    choose("view_mode", c.position);
    EXPECT_EQ(posted_, ++commits);
    EXPECT_EQ(state().settings.view_mode, c.mode);
    EXPECT_EQ(on_disk().view_mode, c.mode);
    EXPECT_EQ(row_hidden("cover_alone"), c.dual_hidden) << c.position;
    EXPECT_EQ(row_hidden("smart_pairs"), c.dual_hidden) << c.position;
    EXPECT_EQ(row_hidden("wheel_pages"), c.wheel_hidden) << c.position;
  }
  // Out of the table: nothing changes, nothing is committed.
  varnikui::UiNode* extra = varnikui::create_element(page_->document(), "option", 6);
  // The fifth option gives the select a valid index 4 for which the page has no view mode.
  ASSERT_EQ(varnikui::append_child(by_id("view_mode"), extra), varnikui::UI_OK);
  choose("view_mode", 4);
  EXPECT_EQ(posted_, commits);
  // The control keeps the odd choice; the page ignores it without setting the select back.
  EXPECT_EQ(varnikui::get_selected_index(by_id("view_mode")), 4u);
}

TEST_F(SettingsPageTest, TicksCommitOnlyRealChanges) {
  open();
  // Already on: nothing to save.
  tick("esc_quits", true);
  EXPECT_EQ(posted_, 0);
  EXPECT_FALSE(state().changed);
  // Opening the page writes no file; only the first commit creates it.
  EXPECT_FALSE(fs::exists(dir_ / "Quillmere.toml"));

  tick("esc_quits", false);
  EXPECT_EQ(posted_, 1);
  EXPECT_TRUE(state().changed);
  EXPECT_FALSE(state().settings.esc_quits);
  EXPECT_FALSE(on_disk().esc_quits);

  // The second commit must carry the first one along, since the file is checked for both values.
  tick("show_minimap", false);
  EXPECT_EQ(posted_, 2);
  EXPECT_FALSE(on_disk().show_minimap);
  EXPECT_FALSE(on_disk().esc_quits);

  // A box whose name is no setting does nothing.
  varnikui::set_attribute(check_box("info_exif"), "data-bool", 9, "fit_upscale", 11);
  // fit_upscale is a field of Settings, but the lookup by name does not offer it. The event
  // therefore finds nothing to flip, even though the box is ticked.
  varnikui::set_checked(one("input[data-bool=fit_upscale]"), 1);
  change(one("input[data-bool=fit_upscale]"));
  EXPECT_EQ(posted_, 2);
  EXPECT_FALSE(state().settings.fit_upscale);
}

TEST_F(SettingsPageTest, LanguageSelectStoresCodes) {
  open();
  choose("language", 0);  // already "system"
  EXPECT_EQ(posted_, 0);
  choose("language", 1);
  EXPECT_EQ(state().settings.language, "en");
  EXPECT_EQ(on_disk().language, "en");
  choose("language", 16);
  EXPECT_EQ(state().settings.language, "ar");
  choose("language", 0);
  EXPECT_EQ(state().settings.language, "system");
  // Three commits for four choices, as the first one matched the stored value.
  EXPECT_EQ(posted_, 3);

  // Codes are matched exactly, so "EN" and the unknown "xx" both show the system entry at position
  // 0.
  for (auto [setting, position] : {std::pair{"EN", 0u}, {"en", 1u}, {"zh-Hant", 7u}, {"xx", 0u}, {"system", 0u}}) {
    Settings s;
    s.language = setting;
    open(s);
    EXPECT_EQ(varnikui::get_selected_index(by_id("language")), position) << setting;
  }
}

TEST_F(SettingsPageTest, ResetWritesDefaultsAndUnregistersEverything) {
  // Registered before open(), so that the page finds both extensions when it builds its state.
  ASSERT_TRUE(register_extension("png"));
  ASSERT_TRUE(register_extension("jpg"));
  Settings s;
  // Two kinds of values: the view mode, the Escape setting and the key must go back to defaults,
  // while the window width and the recent list must survive in the file.
  s.view_mode = ViewMode::DualRtl;
  s.esc_quits = false;
  s.keys["next_page"] = "Ctrl+N";
  s.window_width = 1234;
  s.recent = {"/tmp/a.zip"};
  s.save_to(dir_ / "Quillmere.toml");
  open(s);
  EXPECT_EQ(state().associations.registered, (std::set<std::string>{"jpg", "png"}));
  show_pane(*page_, "view");
  {
    // The exclusive borrow must end with this block. The reset handler borrows the same cell, and
    // a second borrow beside an exclusive one stops the program.
    auto w = state_->borrow_mut();
    w->pane = "view";
    w->capturing = 3;
    w->key_note = "busy";
  }

  click(by_id("btn-reset"));
  // One post for the whole reset, although it touches settings, keys and associations.
  EXPECT_EQ(posted_, 1);
  // The state in memory holds the plain defaults, without the width of 1234 that the file keeps.
  EXPECT_EQ(state().settings, Settings::defaults());
  EXPECT_EQ(state().capturing, 255);
  EXPECT_FALSE(state().key_note);
  EXPECT_TRUE(state().associations.registered.empty());
  EXPECT_TRUE(read_registered_extensions().empty());
  // The file: default preferences and keys; its placement and lists stay.
  const Settings disk = on_disk();
  Settings expected = Settings::defaults();
  expected.window_width = 1234;
  expected.recent = {"/tmp/a.zip"};
  EXPECT_EQ(disk, expected);
  // The page shows the defaults, on the same pane.
  EXPECT_TRUE(varnikui::is_checked(check_box("esc_quits")));
  EXPECT_EQ(varnikui::get_selected_index(by_id("view_mode")), 0u);
  EXPECT_TRUE(row_hidden("cover_alone"));
  EXPECT_EQ(visible_panes(), std::vector<std::string>{"view"});
}

TEST_F(SettingsPageTest, RefusedPageStillBuilds) {
  log::CaptureSink capture;
  // The failure is armed for one load only, and the capture is already in place so that it sees
  // the log line from this build.
  fail_next_settings_load_for_tests();
  open();
  EXPECT_TRUE(capture.contains("Quillmere::settings", {"설정 창 HTML: ", "load_html: bad argument"}));
  // A refused page leaves an empty document, not a half-built one, and open() still returns.
  EXPECT_FALSE(page_->root());
  EXPECT_TRUE(all(".pane").empty());
  // The next build is whole again.
  build_settings_page(*page_, state_);
  EXPECT_EQ(all(".pane").size(), 5u);
}

TEST(SettingsWindowState, BoolFieldsByExactName) {
  Settings s;
  int found = 0;
  // The same twelve names as the boxes on the page. Each one is flipped through the returned
  // pointer, so the pointer must lead into this very object.
  for (std::string_view name : {"esc_quits", "confirm_delete", "resume_last", "always_on_top", "log_file", "cover_alone",
                                "smart_pairs", "wheel_pages", "show_side_arrows", "show_scrollbar", "show_minimap",
                                "info_exif"}) {
    bool* field = bool_setting_by_name(s, name);
    ASSERT_NE(field, nullptr) << name;
    *field = !*field;
    ++found;
  }
  EXPECT_EQ(found, 12);
  // Samples of the flip in both directions: esc_quits was on by default, log_file and smart_pairs
  // were off.
  EXPECT_FALSE(s.esc_quits);
  EXPECT_TRUE(s.log_file);
  EXPECT_TRUE(s.smart_pairs);
  // A real field that is not offered, wrong case, a trailing space, an empty name and a setting
  // that is not boolean all give null.
  for (std::string_view name : {"fit_upscale", "ESC_QUITS", "esc_quits ", "", "language"})
    EXPECT_EQ(bool_setting_by_name(s, name), nullptr) << name;
}

TEST(SettingsWindowStateDeathTest, SecondExclusiveBorrowStops) {
  // The cell allows many shared borrows or one exclusive borrow at a time. The blocks matter,
  // because a borrow ends only when its guard is destroyed.
  BorrowCell<int> cell(1);
  {
    auto a = cell.borrow();
    auto b = cell.borrow();
    // Both shared guards are alive here and read the same value, 1 + 1.
    EXPECT_EQ(*a + *b, 2);
  }
  {
    auto w = cell.borrow_mut();
    *w = 5;
  }
  EXPECT_EQ(*cell.borrow(), 5);
  // The statements run in a child process, so the borrows that stop it leave the cell in this
  // process untouched.
  EXPECT_DEATH(
      {
        auto w = cell.borrow_mut();
        auto again = cell.borrow_mut();
      },
      "already borrowed exclusively");
  // The other way to clash: a shared borrow is still held when an exclusive one is asked for.
  EXPECT_DEATH(
      {
        auto r = cell.borrow();
        auto w = cell.borrow_mut();
      },
      "already borrowed");
}

}  // namespace
}  // namespace quillmere
