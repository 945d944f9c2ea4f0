// The context menu and the View menu: built from tables, shown without a
// nested event loop, the chosen action run once the menu has gone.

#include <cmath>

#include <QWindow>

#include "app/app.hpp"
#include "platform/menus.hpp"
#include "overlay-ui/font_families.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

// Builds the context menu and the View menu from constant tables and runs the chosen entry later,
// from a callback. While the items are built, each selectable row appends its UiAction to one
// shared vector and takes the resulting count as its id; submenus append to the same vector, so
// ids stay unique across the whole menu. show_popup_menu then moves that vector into the callback,
// which turns the id back into an action and passes it to run_action.
enum class Row : std::uint8_t { Action, Separator, Recent, View };

struct MenuEntry {
  Row row;
  // Separator, Recent and View rows keep 255; they are told apart by their row kind, not by this
  // number.
  std::uint8_t action = 255;
  std::string_view label{};
};

constexpr MenuEntry CONTEXT_MENU[] = {
    {Row::Action, 1, "ctx.openFile"}, {Row::Action, 8, "ctx.openFolder"}, {Row::Recent, 255, "ctx.recent"},
    {Row::Action, 9, "ctx.reveal"},   {Row::Separator},                   {Row::View, 255, "ctx.view"},
    {Row::Action, 7, "ctx.settings"}, {Row::Separator},                   {Row::Action, 11, "ctx.delete"},
    {Row::Separator},                 {Row::Action, 12, "ctx.about"},     {Row::Action, 13, "ctx.quit"},
};

// The numbers here must match the cases in view_menu_items. Action 20 has to stay first with a
// separator after it, because the clean-up at the end of that function removes only one leading
// separator.
constexpr MenuEntry VIEW_MENU[] = {
    {Row::Action, 20, "view.fitUpscale"}, {Row::Separator},
    {Row::Action, 16, "menu.fitWindow"},  {Row::Action, 17, "menu.fitOriginal"},
    {Row::Action, 18, "menu.fitWidth"},   {Row::Action, 19, "menu.fitHeight"},
    {Row::Separator},                     {Row::Action, 21, "menu.dualLtr"},
    {Row::Action, 22, "menu.dualRtl"},    {Row::Action, 23, "menu.coverAlone"},
    {Row::Action, 24, "menu.smartPairs"}, {Row::Separator},
    {Row::Action, 25, "menu.webtoon"},
};

std::string label_of(std::string_view key) { return std::string(tr(key)); }

// The menu shows "&&" as one ampersand rather than a mnemonic mark.
std::string literal(std::string text) {
  // The search resumes two places on, past both the inserted and the original ampersand; one place
  // on would find the same one again and never end. "a&b" becomes "a&&b".
  for (std::size_t pos = text.find('&'); pos != std::string::npos; pos = text.find('&', pos + 2)) text.insert(pos, 1, '&');
  return text;
}

// Returns the size after the push, so the first action gets id 1 and 0 stays free to mean that
// nothing was chosen.
std::uint32_t append(std::vector<UiAction>& actions, UiAction a) {
  actions.push_back(a);
  return static_cast<std::uint32_t>(actions.size());
}

}  // namespace

std::vector<MenuItem> App::view_menu_items(std::vector<UiAction>& actions) const {
  const bool two_page = dual_mode != DualMode::Single;
  // In two-page or webtoon mode none of the four fit rows is checked, whatever fit_mode holds, yet
  // they stay enabled.
  const bool fit_marks = !two_page && !webtoon;
  const bool upscale_row = fit_marks && view.fit_mode() == FitMode::Window;
  std::vector<MenuItem> items;
  for (const MenuEntry& e : VIEW_MENU) {
    if (e.row == Row::Separator) {
      items.push_back(MenuItem::separator());
      continue;
    }
    // Skipped before append is called, so a hidden row uses up no id.
    if (e.action == 20 && !upscale_row) continue;
    bool enabled = true, checked = false;
    UiAction action{e.action, 0, 0};
    switch (e.action) {
      case 20: checked = settings.fit_upscale; break;
      case 16: checked = fit_marks && view.fit_mode() == FitMode::Window; break;
      case 17: checked = fit_marks && view.fit_mode() == FitMode::Original; break;
      case 18: checked = fit_marks && view.fit_mode() == FitMode::Width; break;
      case 19: checked = fit_marks && view.fit_mode() == FitMode::Height; break;
      case 21: checked = dual_mode == DualMode::DualLtr; break;
      case 22: checked = dual_mode == DualMode::DualRtl; break;
      case 23:
      case 24:
        // Both settings apply to two-page mode only. Otherwise the row is disabled and carries
        // NO_ACTION, but it is still appended, which keeps ids and vector positions in step.
        if (two_page) checked = e.action == 23 ? cover_alone : smart_pairs;
        else enabled = false, action = NO_ACTION;
        break;
      case 25: checked = webtoon; break;
      default: break;
    }
    items.push_back(MenuItem::item(label_of(e.label), append(actions, action), enabled, checked));
  }
  // Without the upscale row the menu would open on a separator.
  if (!items.empty() && std::holds_alternative<MenuItem::Separator>(items.front().entry)) items.erase(items.begin());
  return items;
}

std::vector<MenuItem> App::context_menu_items(const std::vector<std::string>& recent_list,
                                              std::vector<UiAction>& actions) const {
  std::vector<MenuItem> items;
  for (const MenuEntry& e : CONTEXT_MENU) {
    switch (e.row) {
      case Row::Separator: items.push_back(MenuItem::separator()); break;
      case Row::Action: {
        bool enabled = true;
        if (e.action == 9) enabled = book.has_value();
        // Deleting needs a file path for the current page, so an open book whose page has none
        // leaves the row disabled.
        if (e.action == 11) enabled = book && book->file_path(current).has_value();
        items.push_back(MenuItem::item(label_of(e.label), append(actions, UiAction{e.action, 0, 0}), enabled));
        break;
      }
      case Row::Recent: {
        std::vector<MenuItem> recent;
        // All recent rows share action 10 and differ only in the last field, their index in
        // recent_list. Labels come from paths, which may contain an ampersand, hence literal.
        for (std::size_t i = 0; i < recent_list.size(); ++i)
          recent.push_back(MenuItem::item(literal(path_label(recent_list[i])), append(actions, UiAction{10, 0, i})));
        items.push_back(MenuItem::submenu(label_of(e.label), std::move(recent)));
        break;
      }
      case Row::View: items.push_back(MenuItem::submenu(label_of(e.label), view_menu_items(actions))); break;
    }
  }
  return items;
}

void App::show_context_menu(EventLoop& loop) {
  std::vector<UiAction> actions;
  std::vector<MenuItem> items = context_menu_items(Settings::load().recent, actions);
  show_popup_menu(loop, std::move(items), std::move(actions), std::nullopt);
}

void App::show_popup_menu(EventLoop& loop, std::vector<MenuItem> items, std::vector<UiAction> actions,
                          std::optional<std::pair<std::int32_t, std::int32_t>> at) {
  auto* qt_window = dynamic_cast<QWindow*>(window.get());
  if (!qt_window) {
    request_redraw();
    return;
  }
  const bool rtl = is_rtl_language(LANGUAGE_CODES[current_language()]);
  std::optional<QPoint> point;
  if (at) {
    // Qt's own idea of a reparented frameless window's place is its offset in
    // the frame (none), so the X server's origin is used, as for placement.
    const double r = qt_window->devicePixelRatio() > 0 ? qt_window->devicePixelRatio() : 1.0;
    const auto [ox, oy] = window->screen_origin();
    // Screen pixels are divided by the ratio to get Qt's units: origin (100, 50) plus an offset of
    // (20, 10) at ratio 2 gives (60, 30).
    point = QPoint(int(std::lround((double(ox) + at->first) / r)), int(std::lround((double(oy) + at->second) / r)));
  }
  // The callback keeps bare pointers to this App and to the loop and may run after this function
  // has returned, so it tests this token before touching either.
  std::weak_ptr<int> alive = modal_open;
  EventLoop* loop_ptr = &loop;
  quillmere::show_popup_menu(items, point, rtl, [this, alive, loop_ptr, actions = std::move(actions)](std::uint32_t id) {
    if (alive.expired()) return;
    request_redraw();
    // Id 3 picks actions[2]. Id 0, an id past the end or an empty action stops here, with only the
    // redraw requested.
    if (id == 0 || id - 1 >= actions.size() || actions[id - 1].none()) return;
    run_action(*loop_ptr, actions[id - 1], clock.now());
    // The flag is cleared as it is acted on, so one request leads to one exit.
    if (close_requested) {
      close_requested = false;
      loop_ptr->exit();
    }
  });
}

}  // namespace quillmere
