#pragma once

// The settings page: built from a template, the text table and the state,
// with listeners that edit the state's copy of Settings and commit at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/config.hpp"
#include "app/settings_window.hpp"
#include "base/markup.hpp"
#include "text-table/text_table.hpp"
#include "varnikui/bindings.hpp"

namespace quillmere {

inline constexpr std::uint32_t SETTINGS_WIDTH = 700;  // logical pixels of client area
inline constexpr std::uint32_t SETTINGS_HEIGHT = 560;

// The built-in texts of the page.
extern const std::string_view SETTINGS_TEMPLATE;
extern const std::string_view BASE_CSS;
extern const std::string_view SETTINGS_CSS;
extern const std::string_view OPEN_SOURCE_NOTICES;

// (pane name, title text key), in nav order.
extern const std::array<std::pair<std::string_view, std::string_view>, 5> SETTINGS_PANES;
// Each language's own name, in LANGUAGE_CODES order.
extern const std::array<std::string_view, LANGUAGE_COUNT> LANGUAGE_NAMES;

template <class E>
struct SelectOption {
  E value;
  std::string_view label_key;
};
extern const std::array<SelectOption<EndOfList>, 3> END_OF_LIST_OPTIONS;
extern const std::array<SelectOption<StartFit>, 4> START_FIT_OPTIONS;
extern const std::array<SelectOption<ViewMode>, 4> VIEW_MODE_OPTIONS;

// "1.0.2 (x64)": the version and the processor this build is for.
std::string version_text();
// https://<host>/quillmere?ver=1.0.2
std::string homepage_url();
std::string_view homepage_host();

// Every "{{key}}" as the escaped text of the current language; an unclosed
// "{{" and all after it stay as they are.
std::string expand_text_keys(std::string_view page);

// The page's text in the current language, and its style sheet.
std::string settings_page_html();
std::string settings_page_css();
// The UI engine's own texts (the text-field menu) from the text table, in
// the language current when they are shown.
void install_engine_texts();
// Replaces the page's whole document with a fresh build from the state.
void build_settings_page(varnikui::DocumentHandle& page, const SharedSettingsWindow& state);
void show_pane(varnikui::DocumentHandle& page, std::string_view name);
// Builds and draws a throw-away page off screen at `scale`: the icon, the
// system's font list and MIME data, the fonts and the engine's first style
// and layout are then ready, and the window's first opening does not pay
// for them.
void warm_settings_page(float scale);
// Writes the state into every control; dispatches nothing.
void refresh_settings_page(varnikui::DocumentHandle& page, const SettingsWindow& state);
// Saves, marks the copy changed and tells the viewer; a save that failed
// is kept for the panes' line.
void commit_settings(SettingsWindow& state);
// The line a failed save shows: why, and that the change holds for this run only.
std::string not_saved_text(const SaveFailure& failure);
// The on/off field with that configuration key; none for any other name.
bool* bool_setting_by_name(Settings& settings, std::string_view name);
const bool* bool_setting_by_name(const Settings& settings, std::string_view name);

// Values at open.
std::set<std::string> registered_extension_set();
std::set<std::string> blocked_extension_set();

// The association section and the shortcut rows: their markup, listeners
// and refresh steps, and the shortcut editor's message box.
std::string association_section_html();
void register_association_listeners(varnikui::DocumentHandle& page, const SharedSettingsWindow& state);
void refresh_association_section(varnikui::DocumentHandle& page, const SettingsWindow& state);
std::string shortcut_rows_html();
void register_shortcut_listeners(varnikui::DocumentHandle& page, const SharedSettingsWindow& state);
void refresh_shortcut_rows(varnikui::DocumentHandle& page, const SettingsWindow& state);
void register_activate_listener(varnikui::DocumentHandle& page, const SharedSettingsWindow& state);
void settings_message_thread(QPointer<QWindow> owner, std::string text);

// Test seam: the next build hands the engine a page it refuses.
void fail_next_settings_load_for_tests();

}  // namespace quillmere
