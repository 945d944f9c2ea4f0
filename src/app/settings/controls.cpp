// The settings page's controls: every change to the copy is saved and
// handed to the viewer at once, and the page is redrawn from the state.

#include "app/file_assoc.hpp"
#include "app/settings_page.hpp"
#include "base/replace.hpp"
#include "platform/shell.hpp"
#include "settings/page_internal.hpp"
#include "varnikui/events.hpp"

namespace quillmere {

namespace {

using varnikui::DocumentHandle;
using varnikui::ElementRef;
using varnikui::EventRef;
using varnikui::UiNode;

struct BoolField {
  std::string_view name;
  bool Settings::*field;
};

constexpr BoolField BOOL_FIELDS[] = {
    {"esc_quits", &Settings::esc_quits},
    {"confirm_delete", &Settings::confirm_delete},
    {"resume_last", &Settings::resume_last},
    {"always_on_top", &Settings::always_on_top},
    {"log_file", &Settings::log_file},
    {"cover_alone", &Settings::cover_alone},
    {"smart_pairs", &Settings::smart_pairs},
    {"wheel_pages", &Settings::wheel_pages},
    {"show_side_arrows", &Settings::show_side_arrows},
    {"show_scrollbar", &Settings::show_scrollbar},
    {"show_minimap", &Settings::show_minimap},
    {"info_exif", &Settings::info_exif},
};

constexpr std::string_view SELECT_IDS[] = {"language", "start_fit", "view_mode", "end_of_list"};

UiNode* element_by_id(DocumentHandle& page, std::string_view id) {
  return varnikui::get_element_by_id(page.document(), id.data(), id.size());
}

void set_class(UiNode* element, std::string_view name, bool on) {
  if (on)
    varnikui::class_add(element, name.data(), name.size());
  else
    varnikui::class_remove(element, name.data(), name.size());
}

template <class E, std::size_t N>
std::size_t position_of(const std::array<SelectOption<E>, N>& table, E value) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i].value == value) return i;
  return 0;
}

template <class E, std::size_t N>
void set_from_position(const std::array<SelectOption<E>, N>& table, std::uint32_t position, E& field) {
  if (position < N) field = table[position].value;
}

std::size_t language_position(const std::string& language) {
  for (std::size_t i = 0; i < LANGUAGE_CODES.size(); ++i)
    if (LANGUAGE_CODES[i] == language) return i + 1;
  return 0;
}

// The box may cut the choice short: its whole text is the title.
void select_position(UiNode* select, std::size_t position) {
  if (!select) return;
  (void)varnikui::set_selected_index(select, static_cast<std::int32_t>(position));
  std::size_t length = 0;
  UiNode* chosen = varnikui::selected_option(select);
  const char* text = chosen ? varnikui::get_text_content(chosen, &length) : nullptr;
  (void)varnikui::set_attribute(select, "title", 5, text ? text : "", text ? length : 0);
}

void on_category_click(DocumentHandle& page, const SharedSettingsWindow& state, EventRef event) {
  const std::optional<std::string> cat = event.target().get_attribute("data-cat");
  if (!cat) return;  // between the items
  auto s = state->borrow_mut();
  s->pane = *cat;
  show_pane(page, *cat);
}

void on_bool_change(DocumentHandle& page, const SharedSettingsWindow& state, EventRef event) {
  const ElementRef target = event.target();
  const std::optional<std::string> name = target.get_attribute("data-bool");
  if (!name) return;
  const bool checked = varnikui::is_checked(target.node) != 0;
  auto s = state->borrow_mut();
  bool* field = bool_setting_by_name(s->settings, *name);
  if (!field || *field == checked) return;
  *field = checked;
  commit_settings(*s);
  refresh_settings_page(page, *s);
}

void on_select_change(DocumentHandle& page, const SharedSettingsWindow& state, std::string_view id, EventRef event) {
  const std::uint32_t position = varnikui::get_selected_index(event.target().node);
  if (position == 0xFFFFFFFFu) return;
  auto s = state->borrow_mut();
  const Settings before = s->settings;
  Settings& settings = s->settings;
  if (id == "end_of_list") {
    set_from_position(END_OF_LIST_OPTIONS, position, settings.end_of_list);
  } else if (id == "start_fit") {
    set_from_position(START_FIT_OPTIONS, position, settings.start_fit);
  } else if (id == "view_mode") {
    set_from_position(VIEW_MODE_OPTIONS, position, settings.view_mode);
  } else if (id == "language") {
    settings.language = position >= 1 && position <= LANGUAGE_CODES.size() ? std::string(LANGUAGE_CODES[position - 1])
                                                                            : std::string("system");
  }
  if (settings == before) return;
  commit_settings(*s);
  refresh_settings_page(page, *s);
}

// No question first: the button says what it does.
void on_reset_click(DocumentHandle& page, const SharedSettingsWindow& state) {
  auto s = state->borrow_mut();
  s->settings = Settings::defaults();
  s->capturing = 255;
  s->key_note.reset();
  if (auto cleared = unregister_all_extensions(); !cleared)
    s->associations.failure = cleared.error().message;
  else
    s->associations.failure.reset();
  s->associations.registered = registered_extension_set();
  s->associations.blocked = blocked_extension_set();
  commit_settings(*s);
  refresh_settings_page(page, *s);
}

void listen(DocumentHandle& page, UiNode* element, std::string_view event, varnikui::ListenerCallback callback) {
  if (element) (void)page.add_listener(ElementRef{&page, element}, event, std::move(callback));
}

}  // namespace

bool* bool_setting_by_name(Settings& settings, std::string_view name) {
  for (const BoolField& f : BOOL_FIELDS)
    if (f.name == name) return &(settings.*f.field);
  return nullptr;
}

const bool* bool_setting_by_name(const Settings& settings, std::string_view name) {
  return bool_setting_by_name(const_cast<Settings&>(settings), name);
}

std::string not_saved_text(const SaveFailure& failure) {
  std::string why;
  switch (failure.kind) {
    case SaveFailure::Kind::System: why = failure.text(); break;
    case SaveFailure::Kind::Damaged: why = replace_all_copy(tr("settings.damaged"), "{path}", failure.path.string()); break;
    case SaveFailure::Kind::NoPlace: why = std::string(tr("settings.noHome")); break;
  }
  return replace_all_copy(tr("settings.notSaved"), "{why}", why);
}

void commit_settings(SettingsWindow& state) {
  auto saved = Settings::save_preferences(state.settings);
  if (saved)
    state.not_saved.reset();
  else
    state.not_saved = saved.error();
  state.changed = true;
  // After the loop has ended nobody is left to adopt it.
  (void)state.proxy.send(AppEvent::SettingsChanged{});
}

void refresh_settings_page(DocumentHandle& page, const SettingsWindow& state) {
  const Settings& s = state.settings;
  const bool dual = s.view_mode == ViewMode::DualLtr || s.view_mode == ViewMode::DualRtl;
  const bool strip = s.view_mode == ViewMode::Webtoon;
  // Check boxes; the dual rows only count in a two-page mode, the wheel row not in the strip.
  for (ElementRef input : page.query_selector_all("input[data-bool]")) {
    const std::optional<std::string> name = input.get_attribute("data-bool");
    const bool* field = name ? bool_setting_by_name(s, *name) : nullptr;
    if (!field) continue;
    varnikui::set_checked(input.node, *field ? 1 : 0);
    const bool hidden = ((*name == "cover_alone" || *name == "smart_pairs") && !dual) || (*name == "wheel_pages" && strip);
    if (UiNode* row = varnikui::parent_element(input.node)) set_class(row, "hidden", hidden);
  }
  // Selects: a value outside a table shows its first entry.
  select_position(element_by_id(page, "language"), language_position(s.language));
  select_position(element_by_id(page, "start_fit"), position_of(START_FIT_OPTIONS, s.start_fit));
  select_position(element_by_id(page, "view_mode"), position_of(VIEW_MODE_OPTIONS, s.view_mode));
  select_position(element_by_id(page, "end_of_list"), position_of(END_OF_LIST_OPTIONS, s.end_of_list));
  // Every pane says when a change did not reach the file, as the association pane does.
  const std::string why = state.not_saved ? not_saved_text(*state.not_saved) : std::string();
  for (ElementRef line : page.query_selector_all(".not-saved")) {
    set_class(line.node, "hidden", !state.not_saved);
    varnikui::set_text_content(line.node, why.data(), why.size());
  }
  refresh_association_section(page, state);
  refresh_shortcut_rows(page, state);
  show_pane(page, state.pane);
}

void register_page_listeners(DocumentHandle& page, const SharedSettingsWindow& state) {
  DocumentHandle* handle = &page;
  listen(page, element_by_id(page, "cats"), "click",
         [handle, state](EventRef e) { on_category_click(*handle, state, e); });
  for (ElementRef input : page.query_selector_all("input[data-bool]"))
    listen(page, input.node, "change", [handle, state](EventRef e) { on_bool_change(*handle, state, e); });
  for (std::string_view id : SELECT_IDS)
    listen(page, element_by_id(page, id), "change",
           [handle, state, id](EventRef e) { on_select_change(*handle, state, id, e); });
  register_association_listeners(page, state);
  // The version in the address lets the site tell what is installed.
  listen(page, element_by_id(page, "homepage"), "click", [](EventRef) { shell_open(homepage_url()); });
  register_shortcut_listeners(page, state);
  register_activate_listener(page, state);
  listen(page, element_by_id(page, "btn-reset"), "click", [handle, state](EventRef) { on_reset_click(*handle, state); });
}

}  // namespace quillmere
