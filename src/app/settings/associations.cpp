// The file-association section of the settings page: a check box per
// format group, changed in the user's associations at once, and a tag on
// the groups whose type the desktop gives to another program.

#include <exception>

#include <QWindow>

#include "app/assoc_picker.hpp"
#include "app/file_assoc.hpp"
#include "app/log.hpp"
#include "app/settings_sections.hpp"
#include "base/replace.hpp"
#include "varnikui/events.hpp"

namespace quillmere {

// Held only while on_tag_click is opening the chooser and cleared once that call returns, so false
// does not mean that no chooser is up.
std::atomic<bool> PICKER_BUSY{false};

namespace {

using varnikui::DocumentHandle;
using varnikui::ElementRef;
using varnikui::EventRef;
using varnikui::UiNode;

std::vector<std::string> extensions_of(const FormatGroup& group) {
  std::vector<std::string> out;
  for (const FormatRow* row : group) out.emplace_back(row->extension);
  return out;
}

bool any_in(const FormatGroup& group, const std::set<std::string>& set) {
  for (const FormatRow* row : group)
    if (set.contains(std::string(row->extension))) return true;
  return false;
}

// The first match in the group's own order, not the set's: for a group jpg, jpeg with only jpeg in
// the set it gives jpeg.
std::optional<std::string> first_in(const FormatGroup& group, const std::set<std::string>& set) {
  for (const FormatRow* row : group)
    if (set.contains(std::string(row->extension))) return std::string(row->extension);
  return std::nullopt;
}

bool has_class(UiNode* node, std::string_view name) { return varnikui::class_has(node, name.data(), name.size()) != 0; }

void set_class(UiNode* node, std::string_view name, bool on) {
  if (on)
    varnikui::class_add(node, name.data(), name.size());
  else
    varnikui::class_remove(node, name.data(), name.size());
}

UiNode* element_by_id(DocumentHandle& page, std::string_view id) {
  return varnikui::get_element_by_id(page.document(), id.data(), id.size());
}

// Decimal digits with an optional leading plus: "+3" gives 3, while "", "+", "-1" and " 3" give
// none.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = std::uint64_t(c - '0');
    // Tested before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 makes exactly UINT64_MAX and is taken; a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void on_select_all_change(DocumentHandle& page, const SharedSettingsWindow& state, EventRef event) {
  const bool on = varnikui::is_checked(event.target().node) != 0;
  // Every group in order, as one change: one write, one cache rebuild.
  std::vector<std::string> exts;
  for (const FormatGroup& group : association_groups())
    for (std::string& ext : extensions_of(group)) exts.push_back(std::move(ext));
  // The borrow lasts through the refresh, so refresh_settings_page is given the state itself and
  // not the shared cell.
  auto s = state->borrow_mut();
  apply_association_changes(s->associations, exts, on);
  refresh_settings_page(page, *s);
}

// Runs for a change anywhere in the grid. The target is the box itself, and its data-group says
// which group to switch; a target without a valid index is ignored. All extensions of the group go
// on or off together.
void on_group_change(DocumentHandle& page, const SharedSettingsWindow& state, EventRef event) {
  const std::vector<FormatGroup> groups = association_groups();
  UiNode* target = event.target().node;
  const std::optional<std::size_t> group = group_for_element(target, groups);
  if (!group) return;
  const bool on = varnikui::is_checked(target) != 0;
  auto s = state->borrow_mut();
  apply_association_changes(s->associations, extensions_of(groups[*group]), on);
  refresh_settings_page(page, *s);
}

// The settings window's centre in screen pixels; (0, 0) without a window.
std::pair<std::int32_t, std::int32_t> window_centre(const QPointer<QWindow>& window) {
  if (!window) return {0, 0};
  const QRect frame = window->frameGeometry();
  return {frame.x() + frame.width() / 2, frame.y() + frame.height() / 2};
}

// Reads again which registered extensions another program holds, then redraws. The registered set
// stays as the page has it. Called after a choice in the chooser and when the settings window is
// activated.
void refresh_blocked(DocumentHandle& page, const SharedSettingsWindow& state) {
  auto s = state->borrow_mut();
  s->associations.blocked = blocked_extension_set();
  refresh_settings_page(page, *s);
}

// Opens the chooser for the first blocked extension of the clicked tag's group, or the system's
// default-apps settings when no chooser can be shown. A group with two blocked extensions takes
// two rounds: once the first is settled, the refreshed tag leads to the second.
void on_tag_click(DocumentHandle& page, const SharedSettingsWindow& state, EventRef event) {
  UiNode* target = event.target().node;
  // The grid also passes on clicks on boxes and names, and a tag marked off has nothing to settle.
  if (!has_class(target, "tag") || has_class(target, "off")) return;
  const std::vector<FormatGroup> groups = association_groups();
  const std::optional<std::size_t> group = group_for_element(target, groups);
  if (!group) return;
  std::string ext;
  QPointer<QWindow> window;
  {
    // This borrow ends with the block, before the chooser is opened, because refresh_blocked later
    // borrows the same cell mutably. Only copies are used from here on.
    auto s = state->borrow();
    const std::optional<std::string> blocked = first_in(groups[*group], s->associations.blocked);
    if (!blocked) return;
    ext = *blocked;
    window = s->window;
  }
  const auto [x, y] = window_centre(window);
  // The exchange sets the flag and tells whether it was already set; a click arriving while a
  // chooser is being opened goes to the fallback below.
  if (!PICKER_BUSY.exchange(true)) {
    // There is one chooser at a time. An earlier one is rejected, so its callback does not run.
    // The new callback holds the page by plain pointer, which works because deleting the page
    // finishes the chooser first.
    finish_open_with_picker();
    bool shown = false;
    // The chooser is a window of this thread and does not block it: it is
    // up when this returns, and tells the page when a program was chosen.
    // The settings window closing closes it first.
    PickerRequest request{ext, x, y, window.data(), [handle = &page, state] { refresh_blocked(*handle, state); }};
    // An exception counts as not shown, so the flag is still cleared and the user still gets the
    // fallback.
    try {
      shown = run_open_with_picker(std::move(request));
    } catch (const std::exception&) {
      shown = false;
    }
    PICKER_BUSY.store(false);
    if (shown) return;
  }
  log::get("Quillmere::settings")
      .warn("확장자별 기본 앱 선택 창을 띄우지 못했습니다 — 설정 앱으로 넘깁니다", {{"ext", ext}});
  open_default_apps();
}

// Returning to the settings window gives up a chooser left open. Without one the first call does
// nothing, and the blocked set is read again all the same.
void on_window_activate(DocumentHandle& page, const SharedSettingsWindow& state) {
  // The user may have changed the default elsewhere meanwhile.
  finish_open_with_picker();
  refresh_blocked(page, state);
}

// An element missing from the page is passed over, so its control stays without a listener and no
// error is raised.
void listen(DocumentHandle& page, UiNode* element, std::string_view event, varnikui::ListenerCallback callback) {
  if (element) (void)page.add_listener(ElementRef{&page, element}, event, std::move(callback));
}

}  // namespace

std::set<std::string> registered_extension_set() {
  const std::vector<std::string> exts = read_registered_extensions();
  return {exts.begin(), exts.end()};
}

// Built from the registered extensions only, so one the user never registered is not counted as
// blocked.
std::set<std::string> blocked_extension_set() {
  std::set<std::string> out;
  for (const std::string& ext : read_registered_extensions())
    if (user_choice_is_other(ext)) out.insert(ext);
  return out;
}

// Turns an element's data-group into an index into `groups`. The attribute was written from the
// position in association_groups() when the page was built, so that order must be the same on
// later calls. A missing, malformed or too large index gives none. The 10 is the length of the
// attribute's name.
std::optional<std::size_t> group_for_element(UiNode* element, const std::vector<FormatGroup>& groups) {
  std::size_t length = 0;
  const char* text = element ? varnikui::get_attribute(element, "data-group", 10, &length) : nullptr;
  if (!text) return std::nullopt;
  const std::optional<std::uint64_t> index = parse_index(std::string_view(text, length));
  if (!index || *index >= groups.size()) return std::nullopt;
  return static_cast<std::size_t>(*index);
}

// One row: a check box and a tag with the same data-group, so that either leads back to the group.
// The tag starts off until a refresh finds something blocked.
std::string build_assoc_row(std::size_t index, const FormatGroup& group) {
  const std::string i = std::to_string(index);
  std::string row = "<div class=\"ext-row\"><span class=\"check ext\"";
  // Only the first extension is shown as the name, so a larger group lists them all in the
  // tooltip: jpg and jpeg give ".jpg .jpeg" over the name ".jpg". For a single one it would repeat
  // the name.
  if (group.size() >= 2) {
    std::string title;
    for (const FormatRow* format : group) {
      if (!title.empty()) title += ' ';
      title += '.';
      title += format->extension;
    }
    row += " title=\"" + html_escape(title) + "\"";
  }
  const std::string first = group.empty() ? std::string() : std::string(group.front()->extension);
  // An extension is left-to-right text, also on a right-to-left page.
  row += "><input type=\"checkbox\" data-group=\"" + i + "\"> <span class=\"name\" dir=\"ltr\">." + html_escape(first) +
         "</span></span><button class=\"tag off\" data-group=\"" + i + "\">{{assoc.notApplied}}</button></div>";
  return row;
}

// The ids and classes here are what the listeners and refresh_association_section look up; a
// renamed one is silently skipped there. Both notes start hidden and empty and are filled by the
// refresh.
std::string association_section_html() {
  std::string out = "<div class=\"check all\"><input type=\"checkbox\" id=\"assoc-all\"> {{assoc.selectAll}}</div>";
  out += "<div class=\"ext-grid\" id=\"ext-grid\">";
  const std::vector<FormatGroup> groups = association_groups();
  for (std::size_t i = 0; i < groups.size(); ++i) out += build_assoc_row(i, groups[i]);
  out += "</div><p class=\"note warn hidden\" id=\"assoc-blocked\"></p>";
  out += "<p class=\"note warn hidden\" id=\"assoc-failed\" role=\"alert\"></p>";
  out += "<div><button class=\"btn\" id=\"btn-defaults\">{{assoc.openDefaultApps}}</button></div>";
  return out;
}

// Needs the section's elements in the page already, since they are looked up once, here. Each
// callback that needs the state shares it, but keeps only a pointer to the page.
void register_association_listeners(DocumentHandle& page, const SharedSettingsWindow& state) {
  DocumentHandle* handle = &page;
  listen(page, element_by_id(page, "assoc-all"), "change",
         [handle, state](EventRef e) { on_select_all_change(*handle, state, e); });
  UiNode* grid = element_by_id(page, "ext-grid");
  // The grid's boxes and tags reach it by bubbling.
  listen(page, grid, "change", [handle, state](EventRef e) { on_group_change(*handle, state, e); });
  listen(page, grid, "click", [handle, state](EventRef e) { on_tag_click(*handle, state, e); });
  listen(page, element_by_id(page, "btn-defaults"), "click", [](EventRef) { open_default_apps(); });
}

void register_activate_listener(DocumentHandle& page, const SharedSettingsWindow& state) {
  DocumentHandle* handle = &page;
  if (auto root = page.root())
    (void)page.add_listener(*root, "activate", [handle, state](EventRef) { on_window_activate(*handle, state); });
}

// Brings boxes, tags and notes in line with the state without rebuilding the rows. It only reads
// the state, so callers change that first and then refresh.
void refresh_association_section(DocumentHandle& page, const SettingsWindow& state) {
  const std::vector<FormatGroup> groups = association_groups();
  const std::set<std::string>& registered = state.associations.registered;
  const std::set<std::string>& blocked = state.associations.blocked;
  if (UiNode* all = element_by_id(page, "assoc-all")) {
    bool every = true;
    // A group counts as on when at least one of its extensions is registered, the same test its
    // own box uses below, so "select all" agrees with the boxes.
    for (const FormatGroup& group : groups) every = every && any_in(group, registered);
    varnikui::set_checked(all, every ? 1 : 0);
  }
  for (ElementRef box : page.query_selector_all("#ext-grid input"))
    if (const auto g = group_for_element(box.node, groups)) varnikui::set_checked(box.node, any_in(groups[*g], registered));
  std::size_t shown = 0;
  for (ElementRef tag : page.query_selector_all("#ext-grid .tag")) {
    const auto g = group_for_element(tag.node, groups);
    if (!g) continue;
    const std::optional<std::string> first_blocked = first_in(groups[*g], blocked);
    // Both conditions matter: a group with nothing registered hides its tag even while the blocked
    // set still names one of its extensions.
    if (any_in(groups[*g], registered) && first_blocked) {
      set_class(tag.node, "off", false);
      (void)tag.set_attribute("title", replace_all_copy(tr("assoc.blockedHint"), "{ext}", *first_blocked));
      // Counts groups, not extensions: a group with two blocked ones adds 1 to the number in the
      // note.
      ++shown;
    } else {
      set_class(tag.node, "off", true);
      (void)varnikui::remove_attribute(tag.node, "title", 5);
    }
  }
  if (UiNode* note = element_by_id(page, "assoc-blocked")) {
    set_class(note, "hidden", shown == 0);
    const std::string text =
        replace_all_copy(replace_all_copy(tr("assoc.blockedNote"), "{n}", std::to_string(shown)), "{tag}", tr("assoc.notApplied"));
    varnikui::set_text_content(note, text.data(), text.size());
  }
  // The button to the system's settings stands out only while at least one tag is showing.
  if (UiNode* defaults = element_by_id(page, "btn-defaults")) set_class(defaults, "primary", shown >= 1);
  if (UiNode* failed = element_by_id(page, "assoc-failed")) {
    // Without a failure the note is hidden and its text emptied, so an earlier message does not
    // linger.
    const std::optional<std::string>& why = state.associations.failure;
    set_class(failed, "hidden", !why);
    // The system's own words, under the boxes the user just changed.
    const std::string text = why.value_or(std::string());
    varnikui::set_text_content(failed, text.data(), text.size());
  }
}

}  // namespace quillmere
