// The shortcut rows and the association section, driven by the events the
// engine dispatches, over a state whose configuration, associations and
// desktop files live in the test's own folder.

#include "app/clock.hpp"
#include "app/settings_sections.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "app/file_assoc.hpp"
#include "base/log.hpp"
#include "base/replace.hpp"
#include "command_output.hpp"
#include "settings_fixture.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "dom/document.hpp"
#include "events/input.hpp"
#include "events/hit_test.hpp"
#include "varnikui/events.hpp"
#include "varnikui/view.hpp"

namespace quillmere {
namespace {

using vlib::testing::command_output;

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;
using varnikui::DocumentHandle;
using varnikui::ElementRef;
using varnikui::UiNode;

constexpr std::uint32_t SHIFT = varnikui::UI_MOD_SHIFT;
constexpr std::uint32_t CTRL = varnikui::UI_MOD_CONTROL;
constexpr std::uint32_t META = varnikui::UI_MOD_META;

std::string value_of(UiNode* node) {
  std::size_t length = 0;
  const char* text = varnikui::get_value(node, &length);
  return text ? std::string(text, length) : std::string();
}

std::string sections_text_of(UiNode* node) {
  std::size_t length = 0;
  const char* text = varnikui::get_text_content(node, &length);
  return text ? std::string(text, length) : std::string();
}

std::optional<std::string> attribute(UiNode* node, std::string_view name) {
  std::size_t length = 0;
  const char* text = varnikui::get_attribute(node, name.data(), name.size(), &length);
  return text ? std::optional<std::string>(std::string(text, length)) : std::nullopt;
}

bool sections_has_class(UiNode* node, std::string_view name) { return varnikui::class_has(node, name.data(), name.size()) != 0; }

class SettingsSectionsTest : public testing_support::SettingsPageFixture {
 protected:
  void TearDown() override {
    PICKER_BUSY.store(false);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    SettingsPageFixture::TearDown();
  }

  UiNode* field(std::string_view cmd) { return one(".hotkey[data-cmd=\"" + std::string(cmd) + "\"]"); }

  // Through the engine's focus, so that a field the listener leaves loses it.
  void focus(UiNode* target) { varnikui::set_focus(page_->document(), target); }
  // Focused, then asked to capture from the keyboard.
  void ask_capture(UiNode* target) {
    focus(target);
    press(target, varnikui::UI_KEY_ENTER);
  }
  void send(int type, UiNode* target) {
    varnikui::UiEvent e;
    varnikui::init_event(&e, type, target);
    varnikui::dispatch_event(&e);
  }
  // 1 when a listener kept the key from its default action.
  int press(UiNode* target, std::int32_t key, std::uint32_t mods = 0, int repeat = 0) {
    varnikui::UiEvent e;
    varnikui::init_key_event(&e, varnikui::UI_EVENT_KEYDOWN, target, key, mods, 0, repeat);
    return varnikui::dispatch_event(&e);
  }
  void tick(UiNode* box, bool on) {
    varnikui::set_checked(box, on);
    send(varnikui::UI_EVENT_CHANGE, box);
  }

  std::map<std::string, std::string> keys() { return state().settings.keys; }
  bool note_shown() { return !sections_has_class(by_id("key-note"), "hidden"); }
};

// The box runs on a thread of its own; without a GUI application here it
// fails, and that thread logs why.
bool wait_for_logged_box(const log::CaptureSink& capture, std::size_t count) {
  const auto until = quillmere::real_now() + std::chrono::seconds(20);
  while (quillmere::real_now() < until) {
    std::size_t seen = 0;
    for (const auto& r : capture.records())
      if (r.target == "Quillmere::settings" && r.text.find("단축키 중복 알림: ") != std::string::npos) ++seen;
    if (seen >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(SettingsSectionsTest, RowsListTheRebindableCommandsWithTheirKeys) {
  open();
  const std::pair<std::string, std::string> expected[] = {
      {"prev_book", "Ctrl+PageUp"}, {"next_book", "Ctrl+PageDown"}, {"fit_window", "1"}, {"fit_original", "2"},
      {"fit_width", "3"},           {"fit_height", "4"},           {"rotate", "R"},     {"info", "Tab"},
      {"fullscreen", "Enter"},      {"open_file", "O"},            {"open_folder", "Ctrl+O"},
  };
  auto rows = all("[data-pane=shortcut] .row");
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    UiNode* input = one("[data-pane=shortcut] .row:nth-child(" + std::to_string(i + 1) + ") input");
    ASSERT_NE(input, nullptr) << i;
    EXPECT_EQ(attribute(input, "data-cmd"), expected[i].first);
    EXPECT_EQ(attribute(input, "type"), "text");
    EXPECT_TRUE(attribute(input, "readonly"));
    EXPECT_EQ(value_of(input), expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(sections_text_of(one("[data-pane=shortcut] .row .label")), "Previous Folder");
  EXPECT_EQ(field("first_page"), nullptr);
  EXPECT_FALSE(note_shown());
}

// Focus alone never captures: Tab and Shift+Tab walk the rows as the window
// delivers them; Enter, Space or a click asks for the capture.
TEST_F(SettingsSectionsTest, TabWalksTheRowsAndOnlyAskingCaptures) {
  open();
  state_->borrow_mut()->pane = "shortcut";  // every refresh shows the state's pane
  show_pane(*page_, "shortcut");
  varnikui::UiDocument* doc = page_->document();
  varnikui::view_set_viewport(page_->view(), 700, 560);
  const auto fields = all(".hotkey");
  ASSERT_EQ(fields.size(), 11u);
  // Laid out before each key, as the window's frame does.
  const auto key = [&](std::int32_t code, std::uint32_t mods = 0) {
    varnikui::document_ensure_layout(doc);
    const int used = varnikui::handle_key(doc, 1, code, mods, 0, 0);
    (void)varnikui::handle_key(doc, 0, code, mods, 0, 0);
    return used;
  };
  focus(fields.front().node);
  for (std::size_t i = 1; i < fields.size(); ++i) {
    key(varnikui::UI_KEY_TAB);
    ASSERT_EQ(doc->focus, fields[i].node) << i;
    EXPECT_EQ(state().capturing, 255);
    EXPECT_FALSE(sections_has_class(fields[i].node, "capturing"));
  }
  for (std::size_t i = fields.size() - 1; i-- > 0;) {
    key(varnikui::UI_KEY_TAB, SHIFT);
    ASSERT_EQ(doc->focus, fields[i].node) << i;
    EXPECT_EQ(state().capturing, 255);
  }
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(posted_, 0);
  EXPECT_EQ(value_of(field("info")), "Tab");

  // Each way of asking, then a key the capture takes, Shift+Tab included.
  const std::pair<std::string, std::function<void(UiNode*)>> asks[] = {
      {"Enter", [&](UiNode* f) { focus(f), key(varnikui::UI_KEY_ENTER); }},
      {"Space", [&](UiNode* f) { focus(f), key(varnikui::UI_KEY_SPACE); }},
      {"click", [&](UiNode* f) { focus(f), click(f); }},
  };
  const char* commands[] = {"prev_book", "rotate", "open_file"};
  for (std::size_t i = 0; i < std::size(asks); ++i) {
    SCOPED_TRACE(asks[i].first);
    UiNode* f = field(commands[i]);
    asks[i].second(f);
    EXPECT_NE(state().capturing, 255);
    EXPECT_EQ(value_of(f), "Press a key...");
    EXPECT_FALSE(note_shown());
    EXPECT_EQ(key(varnikui::UI_KEY_TAB, SHIFT), 1);
    EXPECT_EQ(state().capturing, 255);
  }
  EXPECT_EQ(keys().at("prev_book"), "Shift+Tab");
  // The other two found Shift+Tab taken and stored nothing.
  EXPECT_EQ(keys().size(), 1u);
}

// However a capture ends (a key stored, Escape, Backspace, a conflict), the
// field keeps the focus: a keyboard user binds command after command with
// one Tab between them, through the keys as the window delivers them.
TEST_F(SettingsSectionsTest, TheFieldKeepsTheFocusAfterEveryCapture) {
  open();
  log::CaptureSink capture;
  state_->borrow_mut()->pane = "shortcut";
  show_pane(*page_, "shortcut");
  varnikui::UiDocument* doc = page_->document();
  varnikui::view_set_viewport(page_->view(), 700, 560);
  const auto fields = all(".hotkey");
  ASSERT_EQ(fields.size(), 11u);
  const auto key = [&](std::int32_t code, std::uint32_t mods = 0) {
    varnikui::document_ensure_layout(doc);
    const int used = varnikui::handle_key(doc, 1, code, mods, 0, 0);
    (void)varnikui::handle_key(doc, 0, code, mods, 0, 0);
    return used;
  };
  // fit_window, fit_original, fit_width: three in a row.
  focus(fields[2].node);
  const std::int32_t bound[] = {varnikui::UI_KEY_F1 + 4, varnikui::UI_KEY_F1 + 5, varnikui::UI_KEY_F1 + 6};
  for (std::size_t i = 0; i < std::size(bound); ++i) {
    SCOPED_TRACE(i);
    if (i) key(varnikui::UI_KEY_TAB);
    ASSERT_EQ(doc->focus, fields[2 + i].node);
    key(varnikui::UI_KEY_ENTER);
    EXPECT_EQ(state().capturing, 2 + i + 6);  // fit_window is command 8
    key(bound[i]);
    EXPECT_EQ(state().capturing, 255);
    EXPECT_EQ(doc->focus, fields[2 + i].node);
  }
  EXPECT_EQ(keys(), (std::map<std::string, std::string>{{"fit_window", "F5"}, {"fit_original", "F6"}, {"fit_width", "F7"}}));
  EXPECT_EQ(on_disk().keys, keys());

  // Escape, Backspace and a conflict end it on the field too.
  for (const auto& [code, mods] : {std::pair<std::int32_t, std::uint32_t>{varnikui::UI_KEY_ESCAPE, 0},
                                   {varnikui::UI_KEY_BACKSPACE, 0}, {'O', CTRL}}) {
    SCOPED_TRACE(code);
    key(varnikui::UI_KEY_ENTER);
    EXPECT_NE(state().capturing, 255);
    key(code, mods);
    EXPECT_EQ(state().capturing, 255);
    EXPECT_EQ(doc->focus, fields[4].node);
  }
  EXPECT_TRUE(wait_for_logged_box(capture, 1));
  EXPECT_FALSE(keys().contains("fit_width"));  // Backspace gave its default back
  key(varnikui::UI_KEY_TAB);
  EXPECT_EQ(doc->focus, fields[5].node);
}

TEST_F(SettingsSectionsTest, ConflictEndsTheCaptureAndStoresNothing) {
  open();
  log::CaptureSink capture;
  ask_capture(field("open_file"));
  EXPECT_EQ(value_of(field("open_file")), "Press a key...");
  EXPECT_TRUE(sections_has_class(field("open_file"), "capturing"));

  EXPECT_EQ(press(field("open_file"), 'O', CTRL), 1);
  EXPECT_EQ(state().capturing, 255);
  EXPECT_EQ(value_of(field("open_file")), "O");
  EXPECT_FALSE(sections_has_class(field("open_file"), "capturing"));
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(posted_, 0);
  EXPECT_TRUE(wait_for_logged_box(capture, 1));
  // The field really lost the focus: Enter on it again starts a new capture.
  ask_capture(field("open_file"));
  EXPECT_EQ(state().capturing, 15);

  // Fixed commands keep their keys: Home is the first page's, PageUp the previous page's.
  for (std::int32_t key : {varnikui::UI_KEY_HOME, varnikui::UI_KEY_PAGE_UP}) {
    ask_capture(field("rotate"));
    press(field("rotate"), key);
    EXPECT_EQ(state().capturing, 255) << key;
  }
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(posted_, 0);
  EXPECT_TRUE(wait_for_logged_box(capture, 3));
}

TEST_F(SettingsSectionsTest, ModifiersAloneShowWhatIsHeld) {
  open();
  ask_capture(field("info"));
  const std::pair<std::pair<std::int32_t, std::uint32_t>, std::string> cases[] = {
      {{varnikui::UI_KEY_CONTROL, CTRL}, "Ctrl+"},
      {{varnikui::UI_KEY_SHIFT, CTRL | SHIFT}, "Ctrl+Shift+"},
      {{varnikui::UI_KEY_ALT, varnikui::UI_MOD_ALT | SHIFT}, "Shift+Alt+"},
      {{varnikui::UI_KEY_META, META}, ""},
  };
  for (const auto& [key, shown] : cases) {
    press(field("info"), key.first, key.second);
    EXPECT_EQ(value_of(field("info")), shown);
    EXPECT_EQ(state().capturing, 13);
  }
  EXPECT_EQ(posted_, 0);
}

TEST_F(SettingsSectionsTest, KeysBindRestoreAndCancel) {
  Settings s;
  s.keys = {{"rotate", "T"}, {"info", "I"}, {"fit_width", "F7"}};
  open(std::move(s));

  // A new key is stored as text and committed.
  ask_capture(field("fit_window"));
  press(field("fit_window"), varnikui::UI_KEY_F1 + 4, CTRL | SHIFT);
  EXPECT_EQ(keys().at("fit_window"), "Ctrl+Shift+F5");
  EXPECT_EQ(value_of(field("fit_window")), "Ctrl+Shift+F5");
  EXPECT_EQ(on_disk().keys.at("fit_window"), "Ctrl+Shift+F5");
  EXPECT_EQ(posted_, 1);
  EXPECT_EQ(state().capturing, 255);

  // The default itself removes the entry; so does Backspace.
  ask_capture(field("rotate"));
  press(field("rotate"), 'R');
  EXPECT_FALSE(keys().contains("rotate"));
  EXPECT_FALSE(on_disk().keys.contains("rotate"));
  EXPECT_EQ(value_of(field("rotate")), "R");
  ask_capture(field("fit_width"));
  press(field("fit_width"), varnikui::UI_KEY_BACKSPACE);
  EXPECT_FALSE(keys().contains("fit_width"));
  EXPECT_EQ(value_of(field("fit_width")), "3");
  EXPECT_EQ(posted_, 3);

  // Tab is a key like any other here, not a move to the next field.
  // Pressed as the window delivers it: the focus does not go on to the next field.
  ask_capture(field("info"));
  EXPECT_EQ(varnikui::handle_key(page_->document(), 1, varnikui::UI_KEY_TAB, 0, 0, 0), 1);
  EXPECT_FALSE(keys().contains("info"));
  EXPECT_EQ(posted_, 4);
  EXPECT_EQ(state().capturing, 255);

  // Punctuation lands on its key; a held key assigns once.
  ask_capture(field("fullscreen"));
  press(field("fullscreen"), ';', 0, 1);
  EXPECT_EQ(state().capturing, 14);
  EXPECT_EQ(posted_, 4);
  press(field("fullscreen"), ';');
  EXPECT_EQ(keys().at("fullscreen"), ";");
  EXPECT_EQ(posted_, 5);

  // Escape leaves everything as it was.
  ask_capture(field("open_file"));
  press(field("open_file"), varnikui::UI_KEY_ESCAPE);
  EXPECT_EQ(state().capturing, 255);
  EXPECT_EQ(value_of(field("open_file")), "O");
  EXPECT_EQ(posted_, 5);
}

TEST_F(SettingsSectionsTest, UnusableKeysKeepCapturingWithANote) {
  open();
  ask_capture(field("open_file"));
  const std::pair<std::int32_t, std::uint32_t> cases[] = {
      {varnikui::UI_KEY_SPACE, 0}, {varnikui::UI_KEY_LEFT, 0},     {varnikui::UI_KEY_DOWN, SHIFT},
      {'A', META},                 {varnikui::UI_KEY_HOME, CTRL}, {varnikui::UI_KEY_END, CTRL | SHIFT},
      {167, 0},                    {0, 0},
  };
  for (const auto& [key, mods] : cases) {
    EXPECT_EQ(press(field("open_file"), key, mods), 1);
    EXPECT_EQ(state().capturing, 15) << key;
    EXPECT_TRUE(note_shown()) << key;
    EXPECT_EQ(sections_text_of(by_id("key-note")), "This key can't be used as a shortcut.");
    EXPECT_EQ(value_of(field("open_file")), "Press a key...");
  }
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(posted_, 0);
  // A blur keeps the note; the next focus clears it.
  focus(nullptr);
  EXPECT_TRUE(note_shown());
  focus(field("rotate"));
  EXPECT_FALSE(note_shown());
  EXPECT_EQ(sections_text_of(by_id("key-note")), "");
}

TEST_F(SettingsSectionsTest, FieldNamingNoCommandIsLeftAlone) {
  auto created = DocumentHandle::create();
  ASSERT_TRUE(created);
  page_ = std::move(*created);
  const std::string html =
      "<div><input class=\"hotkey\" data-cmd=\"bogus\" value=\"x\"><input class=\"hotkey\" value=\"y\">"
      "<input class=\"hotkey\" data-cmd=\"rotate\"><p id=\"key-note\" class=\"hidden\"></p></div>";
  ASSERT_EQ(varnikui::load_html(page_->view(), html.data(), html.size()), varnikui::UI_OK);
  state_ = std::make_shared<BorrowCell<SettingsWindow>>(EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings{});
  register_shortcut_listeners(*page_, state_);
  refresh_shortcut_rows(*page_, state());
  auto fields = all(".hotkey");
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(value_of(fields[0].node), "x");
  EXPECT_EQ(value_of(fields[1].node), "y");
  EXPECT_EQ(value_of(fields[2].node), "R");
  for (int i : {0, 1}) {
    ask_capture(fields[i].node);
    EXPECT_EQ(state().capturing, 255);
    EXPECT_EQ(press(fields[i].node, 'K'), 0);
  }
  ask_capture(fields[2].node);
  EXPECT_EQ(state().capturing, 12);
}

TEST(AssocRows, GroupIndexFromTheElement) {
  const std::vector<FormatGroup> groups = association_groups();
  ASSERT_GE(groups.size(), 4u);
  auto created = DocumentHandle::create();
  ASSERT_TRUE(created);
  const std::string html = "<div id=\"e\"></div><div id=\"bare\"></div>";
  ASSERT_EQ(varnikui::load_html((*created)->view(), html.data(), html.size()), varnikui::UI_OK);
  UiNode* e = varnikui::get_element_by_id((*created)->document(), "e", 1);
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"0", 0},
      {"3", 3},
      {"+3", 3},
      {"003", 3},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"3a", std::nullopt},
      {" 3", std::nullopt},
      {"++3", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {std::to_string(groups.size()), std::nullopt},
      {std::to_string(groups.size() - 1), groups.size() - 1},
  };
  for (const auto& [text, expected] : cases) {
    ASSERT_EQ(varnikui::set_attribute(e, "data-group", 10, text.data(), text.size()), varnikui::UI_OK);
    EXPECT_EQ(group_for_element(e, groups), expected) << '"' << text << '"';
  }
  EXPECT_EQ(group_for_element(varnikui::get_element_by_id((*created)->document(), "bare", 4), groups), std::nullopt);
}

TEST(AssocRows, OneAndThreeFormatGroups) {
  const std::vector<FormatGroup> groups = association_groups();
  ASSERT_FALSE(groups.empty());
  ASSERT_EQ(groups[0].size(), 3u);
  EXPECT_EQ(build_assoc_row(0, groups[0]),
            "<div class=\"ext-row\"><span class=\"check ext\" title=\".jpg .jpeg .jfif\"><input type=\"checkbox\" "
            "data-group=\"0\"> <span class=\"name\" dir=\"ltr\">.jpg</span></span><button class=\"tag off\" "
            "data-group=\"0\">{{assoc.notApplied}}</button></div>");
  std::size_t single = 0;
  while (single < groups.size() && groups[single].size() != 1) ++single;
  ASSERT_LT(single, groups.size());
  const std::string i = std::to_string(single);
  EXPECT_EQ(build_assoc_row(single, groups[single]),
            "<div class=\"ext-row\"><span class=\"check ext\"><input type=\"checkbox\" data-group=\"" + i +
                "\"> <span class=\"name\" dir=\"ltr\">." + std::string(groups[single][0]->extension) +
                "</span></span><button class=\"tag off\" data-group=\"" + i +
                "\">{{assoc.notApplied}}</button></div>");
}

TEST_F(SettingsSectionsTest, NothingRegisteredShowsEverythingClear) {
  open();
  const std::size_t groups = association_groups().size();
  EXPECT_EQ(all("#ext-grid .ext-row").size(), groups);
  EXPECT_EQ(sections_text_of(one("#ext-grid .tag")), "Not applied");
  EXPECT_EQ(sections_text_of(one(".check.all")), " Select all");
  EXPECT_EQ(sections_text_of(by_id("btn-defaults")), "Open Default Applications Settings");
  EXPECT_FALSE(varnikui::is_checked(by_id("assoc-all")));
  for (ElementRef box : all("#ext-grid input")) EXPECT_FALSE(varnikui::is_checked(box.node));
  auto tags = all("#ext-grid .tag");
  ASSERT_EQ(tags.size(), groups);
  for (ElementRef tag : tags) {
    EXPECT_TRUE(sections_has_class(tag.node, "off"));
    EXPECT_FALSE(attribute(tag.node, "title"));
  }
  EXPECT_TRUE(sections_has_class(by_id("assoc-blocked"), "hidden"));
  EXPECT_FALSE(sections_has_class(by_id("btn-defaults"), "primary"));
}

// A tick that cannot be saved springs back and says why under the list; the
// next change that goes through clears the line.
TEST_F(SettingsSectionsTest, ATickThatCannotBeSavedSaysWhy) {
  const fs::path list = dir_ / "config" / "mimeapps.list";
  write_file(list, "[Default Applications]\n");
  ASSERT_EQ(::chmod(list.c_str(), 0444), 0);  // the user's own choice: keep it
  open();
  UiNode* line = by_id("assoc-failed");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(sections_has_class(line, "hidden"));
  UiNode* jpg = one("#ext-grid input[data-group=\"0\"]");
  tick(jpg, true);
  EXPECT_FALSE(varnikui::is_checked(jpg));
  EXPECT_TRUE(read_registered_extensions().empty());
  EXPECT_FALSE(sections_has_class(line, "hidden"));
  EXPECT_EQ(sections_text_of(line), std::string(std::strerror(EACCES)) + ": " + list.string());
  ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
  tick(jpg, true);
  EXPECT_TRUE(varnikui::is_checked(jpg));
  EXPECT_TRUE(sections_has_class(line, "hidden"));
  EXPECT_EQ(sections_text_of(line), "");
}

// A settings file the program does not trust (damaged, or a value it does
// not know) is kept as it is: every pane says so, and that the change holds
// for this run; once the file can be written again the line goes.
TEST_F(SettingsSectionsTest, AChangeTheFileCannotTakeSaysSoOnEveryPane) {
  const fs::path file = dir_ / "Quillmere.toml";
  for (const char* text : {"esc_quits = \"yes\"\n", "view_mode = \"triple\"\n"}) {
    SCOPED_TRACE(text);
    write_file(file, text);
    open();
    for (varnikui::ElementRef line : all(".not-saved")) EXPECT_TRUE(sections_has_class(line.node, "hidden"));
    tick(one("input[data-bool=confirm_delete]"), false);
    EXPECT_FALSE(state().settings.confirm_delete);  // adopted for this run
    EXPECT_GT(posted_, 0);
    const std::string said = replace_all_copy(tr("settings.notSaved"), "{why}",
                                              replace_all_copy(tr("settings.damaged"), "{path}", file.string()));
    const auto lines = all(".not-saved");
    ASSERT_EQ(lines.size(), 5u);
    for (varnikui::ElementRef line : lines) {
      EXPECT_FALSE(sections_has_class(line.node, "hidden"));
      EXPECT_EQ(sections_text_of(line.node), said);
    }
    EXPECT_EQ(testing_support::read_file(file), text);
  }
  fs::remove(file);
  tick(one("input[data-bool=confirm_delete]"), true);
  for (varnikui::ElementRef line : all(".not-saved")) EXPECT_TRUE(sections_has_class(line.node, "hidden"));
  EXPECT_TRUE(on_disk().confirm_delete);
}

TEST_F(SettingsSectionsTest, TickingAGroupRegistersItsExtensions) {
  const std::vector<FormatGroup> groups = association_groups();
  // Every group but the first already has one of its types.
  for (std::size_t g = 1; g < groups.size(); ++g) ASSERT_TRUE(register_extension(groups[g].back()->extension));
  override_exe_for_tests(std::nullopt);  // the desktop's tools want a program that exists
  open();
  EXPECT_FALSE(varnikui::is_checked(by_id("assoc-all")));
  EXPECT_TRUE(varnikui::is_checked(one("#ext-grid input[data-group=\"1\"]")));

  UiNode* jpg = one("#ext-grid input[data-group=\"0\"]");
  tick(jpg, true);
  EXPECT_EQ(read_registered_extensions().size(), groups.size() - 1 + 3);
  for (const char* ext : {"jpg", "jpeg", "jfif"}) EXPECT_TRUE(state().associations.registered.contains(ext)) << ext;
  EXPECT_TRUE(varnikui::is_checked(jpg));
  EXPECT_TRUE(varnikui::is_checked(by_id("assoc-all")));
  EXPECT_EQ(posted_, 0);  // associations are not part of the settings
  if (!command_output("command -v xdg-mime 2>/dev/null").empty()) {
    EXPECT_EQ(command_output("xdg-mime query default image/jpeg 2>/dev/null"), "quillmere.desktop");
  }

  // Clearing a box takes its group's types back and unticks select-all.
  UiNode* last = one("#ext-grid input[data-group=\"" + std::to_string(groups.size() - 1) + "\"]");
  tick(last, false);
  EXPECT_FALSE(state().associations.registered.contains(std::string(groups.back().back()->extension)));
  EXPECT_FALSE(varnikui::is_checked(last));
  EXPECT_TRUE(varnikui::is_checked(jpg));
  EXPECT_FALSE(varnikui::is_checked(by_id("assoc-all")));
}

TEST_F(SettingsSectionsTest, SelectAllTicksEveryGroupAndClearsThemAgain) {
  // No cache tools on the path: a tool run per type would take most of the test.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::create_directories(dir_ / "bin");
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  open();
  const std::vector<FormatGroup> groups = association_groups();
  std::size_t extensions = 0;
  for (const FormatGroup& g : groups) extensions += g.size();

  tick(by_id("assoc-all"), true);
  EXPECT_EQ(state().associations.registered.size(), extensions);
  EXPECT_EQ(read_registered_extensions().size(), extensions);
  EXPECT_TRUE(varnikui::is_checked(by_id("assoc-all")));
  for (ElementRef box : all("#ext-grid input")) EXPECT_TRUE(varnikui::is_checked(box.node));
  EXPECT_EQ(all("#ext-grid .tag.off").size(), groups.size());

  tick(by_id("assoc-all"), false);
  EXPECT_TRUE(state().associations.registered.empty());
  EXPECT_TRUE(read_registered_extensions().empty());
  for (ElementRef box : all("#ext-grid input")) EXPECT_FALSE(varnikui::is_checked(box.node));
  EXPECT_EQ(posted_, 0);
  ::setenv("PATH", path.c_str(), 1);
}

TEST_F(SettingsSectionsTest, TypeTheDesktopGivesElsewhereShowsItsTag) {
  ASSERT_TRUE(register_extension("jpg"));
  write_file(dir_ / "data" / "applications" / "eog.desktop",
             "[Desktop Entry]\nType=Application\nName=Eye\nExec=/bin/true %f\nMimeType=image/jpeg;\n");
  write_file(dir_ / "config" / "gnome-mimeapps.list", "[Default Applications]\nimage/jpeg=eog.desktop;\n");
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  open();
  UiNode* tag = one("#ext-grid .tag[data-group=\"0\"]");
  EXPECT_FALSE(sections_has_class(tag, "off"));
  EXPECT_EQ(attribute(tag, "title"),
            "Your desktop gives .jpg to another program. Click to choose the program that opens it.");
  EXPECT_EQ(all("#ext-grid .tag.off").size(), association_groups().size() - 1);
  UiNode* note = by_id("assoc-blocked");
  EXPECT_FALSE(sections_has_class(note, "hidden"));
  EXPECT_EQ(sections_text_of(note),
            "1 extension(s) are registered, but your desktop gives them to another program. Click [Not applied] to "
            "choose the program that opens them.");
  EXPECT_TRUE(sections_has_class(by_id("btn-defaults"), "primary"));

  // Without a GUI to show the chooser in, the page falls back to the
  // desktop's settings; on a desktop without a settings screen that only logs.
  ::setenv("XDG_CURRENT_DESKTOP", "Nowhere", 1);
  log::CaptureSink capture;
  const auto fallbacks = [&] {
    std::size_t n = 0;
    for (const auto& r : capture.records())
      if (r.text.find("확장자별 기본 앱 선택 창을 띄우지 못했습니다 — 설정 앱으로 넘깁니다") != std::string::npos) ++n;
    return n;
  };
  const auto no_screen = [&] { return capture.contains("Quillmere::file_assoc", {"기본 앱 설정 화면이 없습니다", "Nowhere"}); };
  click(one("#ext-grid .tag[data-group=\"1\"]"));  // hidden
  click(one("#ext-grid input[data-group=\"0\"]"));
  EXPECT_EQ(fallbacks(), 0u);
  EXPECT_FALSE(no_screen());
  EXPECT_TRUE(varnikui::is_checked(one("#ext-grid input[data-group=\"0\"]")));

  click(tag);
  EXPECT_EQ(fallbacks(), 1u);
  EXPECT_TRUE(capture.contains("Quillmere::settings", {"설정 앱으로 넘깁니다", "ext=jpg"}));
  EXPECT_TRUE(no_screen());
  EXPECT_FALSE(PICKER_BUSY.load());
  PICKER_BUSY.store(true);
  click(tag);
  EXPECT_EQ(fallbacks(), 2u);
  EXPECT_TRUE(PICKER_BUSY.load());
  PICKER_BUSY.store(false);
  capture.clear();
  click(by_id("btn-defaults"));
  EXPECT_TRUE(no_screen());
  EXPECT_EQ(fallbacks(), 0u);

  // Coming back after the desktop's list changed clears the tag.
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  fs::remove(dir_ / "config" / "gnome-mimeapps.list");
  send(varnikui::UI_EVENT_ACTIVATE, page_->root()->node);
  EXPECT_TRUE(state().associations.blocked.empty());
  EXPECT_TRUE(sections_has_class(tag, "off"));
  EXPECT_FALSE(attribute(tag, "title"));
  EXPECT_TRUE(sections_has_class(note, "hidden"));
  EXPECT_FALSE(sections_has_class(by_id("btn-defaults"), "primary"));
  EXPECT_TRUE(state().associations.registered.contains("jpg"));
}

}  // namespace
}  // namespace quillmere
